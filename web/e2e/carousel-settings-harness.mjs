// Shared pieces of the carousel and settings end-to-end tests: headless Chromium through
// playwright-core against the built page on a 127.0.0.1 static server, and a recording stand-in
// for the shell's bridge that is injected before any page script runs.
import { SIZES, artifactsFolder, openTab, screenshotPaths, startBrowser } from './browser.mjs';

export { distDir, until, webDir } from './browser.mjs';
// A settings snapshot as a fresh installation answers it.
export { settingsSnapshot as freshSnapshot } from '../src/test/settingsSnapshot.js';
export const artifactsDir = artifactsFolder('webcarousel');
export const screenshotPath = screenshotPaths(artifactsDir);

export function startSession() {
  return startBrowser({ prefix: 'zelvora-carousel-settings-', viewport: { width: 1000, height: 700 } });
}

// Runs in the page before its scripts. `config`:
//   storage: { key: value }, the whole of localStorage at the start of the load
//   preferences: GridPreferences for get_zelvora_preferences (null: never answers)
//   images: how many random images list_random_images answers (sizes taken in turn from SIZES)
//   answers: { command: value }, answered at once
//   failures: { command: text }, rejected at once with the text
//   held: [command, ...], answered only when the test calls window.__standIn.release(command, value)
// Any other command never answers. Every call is recorded with its arguments and the time.
function standInBridge(config) {
  window.localStorage.clear();
  for (const [key, value] of Object.entries(config.storage ?? {})) window.localStorage.setItem(key, value);

  const images = [];
  for (let i = 0; i < (config.images ?? 0); i += 1) {
    const [width, height] = config.sizes[i % config.sizes.length];
    const number = String(i).padStart(4, '0');
    images.push({
      path: `/library/photos/img-${number}-${width}x${height}.jpg`,
      displayPath: `/data/thumbnails/thumb-${number}-${width}x${height}.webp`,
      mediaType: 'image',
      width,
      height,
      modified: 1700000000 - i,
      size: 1000 + i,
    });
  }

  const calls = [];
  const waiting = new Map();
  const assetBase = `${window.location.origin}/asset`;
  const never = () => new Promise(() => {});
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  window.__standIn = {
    calls,
    images,
    release(name, value, failure) {
      const queue = waiting.get(name) ?? [];
      const next = queue.shift();
      if (!next) return false;
      if (failure) next.reject(failure);
      else next.resolve(value);
      return true;
    },
  };
  window.__ZELVORA__ = {
    assetBase,
    convertFileSrc: (path) => `${assetBase}/${encodeURIComponent(path)}`,
    invoke(name, args) {
      calls.push({ name, args: copy(args), at: performance.now() });
      if ((config.held ?? []).includes(name)) {
        return new Promise((resolve, reject) => {
          if (!waiting.has(name)) waiting.set(name, []);
          waiting.get(name).push({ resolve, reject });
        });
      }
      if (config.failures && name in config.failures) return Promise.reject(config.failures[name]);
      if (config.answers && name in config.answers) return Promise.resolve(copy(config.answers[name]));
      switch (name) {
        case 'get_zelvora_preferences':
          return config.preferences ? Promise.resolve(copy(config.preferences)) : never();
        case 'list_random_images':
          return Promise.resolve(copy(images));
        case 'set_current_window_fullscreen':
          return Promise.resolve(null);
        default:
          return never();
      }
    },
  };
}

export async function openPage(session, { query, viewport, ...config }) {
  const { page, errors } = await openTab(session, { query, viewport, bridge: standInBridge, config: { sizes: SIZES, ...config } });
  return {
    page,
    errors,
    calls: (name) => page.evaluate((n) => window.__standIn.calls.filter((c) => !n || c.name === n), name ?? null),
    release: (name, value, failure) =>
      page.evaluate(([n, v, f]) => window.__standIn.release(n, v, f), [name, value, failure ?? null]),
  };
}

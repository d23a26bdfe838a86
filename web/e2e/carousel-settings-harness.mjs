// Shared pieces of the carousel and settings end-to-end tests: headless Chromium through
// playwright-core against the built page on a 127.0.0.1 static server, and a recording stand-in
// for the shell's bridge that is injected before any page script runs.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const webDir = resolve(here, '..');
export const distDir = process.env.ZELVORA_PAGE_DIST ?? join(webDir, 'dist');
export const artifactsDir = process.env.ZELVORA_ARTIFACTS ?? resolve(webDir, '..', 'artifacts', 'webcarousel');
const chromiumPath = process.env.ZELVORA_CHROMIUM ?? '/usr/bin/chromium';

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function screenshotPath(name) {
  mkdirSync(artifactsDir, { recursive: true });
  return join(artifactsDir, name);
}

export async function startSession() {
  const work = mkdtempSync(join(tmpdir(), 'zelvora-carousel-settings-'));
  const server = await startServer({ distDir });
  const context = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath: chromiumPath,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1000, height: 700 },
  });
  return {
    origin: server.origin,
    context,
    async close() {
      await context.close();
      await server.close();
      rmSync(work, { recursive: true, force: true });
    },
  };
}

// Runs in the page before its scripts. `config`:
//   storage: { key: value }, the whole of localStorage at the start of the load
//   preferences: GridPreferences for get_zelvora_preferences (null: never answers)
//   images: how many random images list_random_images answers (sizes taken from a fixed cycle)
//   answers: { command: value }, answered at once
//   failures: { command: text }, rejected at once with the text
//   held: [command, ...], answered only when the test calls window.__standIn.release(command, value)
// Any other command never answers. Every call is recorded with its arguments and the time.
function standInBridge(config) {
  window.localStorage.clear();
  for (const [key, value] of Object.entries(config.storage ?? {})) window.localStorage.setItem(key, value);

  const sizes = [
    [640, 480], [480, 640], [1920, 1080], [1080, 1920], [800, 800], [1200, 600], [600, 1200], [1600, 1000],
  ];
  const images = [];
  for (let i = 0; i < (config.images ?? 0); i += 1) {
    const [width, height] = sizes[i % sizes.length];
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
  const page = await session.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.addInitScript(standInBridge, config);
  await page.goto(`${session.origin}/index.html${query}`);
  return {
    page,
    errors,
    calls: (name) => page.evaluate((n) => window.__standIn.calls.filter((c) => !n || c.name === n), name ?? null),
    release: (name, value, failure) =>
      page.evaluate(([n, v, f]) => window.__standIn.release(n, v, f), [name, value, failure ?? null]),
  };
}

// Polls fn in Node until it returns a truthy value.
export async function until(fn, { timeout = 10000, interval = 25, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

// A settings snapshot as a fresh installation answers it.
export function freshSnapshot(overrides = {}) {
  return {
    platform: 'windows',
    paths: [],
    imageCount: 0,
    dbPath: '/home/user/.local/share/com.nolt.zelvora2/zelvora.sqlite3',
    generatedContentDir: '/home/user/.local/share/com.nolt.zelvora2/generated-content',
    appVersion: '0.2.2',
    thumbnailEnabled: true,
    thumbnailDir: '/home/user/.local/share/com.nolt.zelvora2/thumbnails',
    xaiKey: '',
    zelvoraMode: 'none',
    zelvoraHasGap: false,
    zelvoraTheme: 'white',
    minColumnWidth: 280,
    windowsCloseBehavior: 'ask',
    windowsStartupEnabled: false,
    windowsStartupDesktopBackground: false,
    ...overrides,
  };
}

// Shared pieces of the page's end-to-end tests and benchmarks: headless Chromium through
// playwright-core, the static server, a fixture video, and a recording stand-in for the shell's
// bridge injected before any page script runs.
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { SIZES, artifactsFolder, openTab, screenshotPaths, startBrowser, until } from './browser.mjs';

export { SIZES, distDir, until, webDir } from './browser.mjs';
export const artifactsDir = artifactsFolder('webgrid');
export const screenshotPath = screenshotPaths(artifactsDir);

// A two-second VP8 test pattern, made once per run.
export function fixtureVideo(dir) {
  const file = join(dir, 'pattern.webm');
  if (!existsSync(file)) {
    execFileSync('ffmpeg', [
      '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=2:size=320x180:rate=25',
      '-c:v', 'libvpx', '-b:v', '300k', '-pix_fmt', 'yuv420p', file,
    ]);
  }
  return file;
}

// A JPEG for each of the stand-in library's shapes in six colours (a quarter of the size, labelled
// with the shape), made once and kept with the artefacts.
export async function fixtureImages() {
  const dir = join(artifactsDir, 'fixtures');
  mkdirSync(dir, { recursive: true });
  const run = promisify(execFile);
  const jobs = [];
  for (const [w, h] of SIZES) {
    for (let hue = 0; hue < 6; hue += 1) {
      const file = join(dir, `${w}x${h}-${hue}.jpg`);
      if (existsSync(file)) continue;
      jobs.push(() =>
        run('convert', [
          '-size', `${w / 4}x${h / 4}`, `xc:hsl(${hue * 60 + 20},55%,60%)`, '-gravity', 'center',
          '-pointsize', String(Math.round(Math.min(w, h) / 20)), '-fill', 'white', '-annotate', '0', `${w}x${h}`,
          '-quality', '85', file,
        ]),
      );
    }
  }
  for (let i = 0; i < jobs.length; i += 6) await Promise.all(jobs.slice(i, i + 6).map((job) => job()));
  return dir;
}

// Browser, server and a fresh profile for one test file.
export async function startSession({ withVideo = false, sourceDir = null } = {}) {
  const imageDir = await fixtureImages();
  return startBrowser({
    prefix: 'zelvora-page-',
    viewport: { width: 1280, height: 800 },
    server: { sourceDir, imageDir },
    prepare: (work) => ({ videoFile: withVideo ? fixtureVideo(work) : null }),
  });
}

// The stand-in bridge, run in the page before its scripts. `config`:
//   library: { count, videoEvery, missingEvery, seed }  generated records, newest first
//   preferences: GridPreferences, or null to never answer
//   pageDelayMs: delay of each list_images answer
//   storage: { key: value }, the whole of localStorage at the start of each load
//   answers: { command: { value, delayMs, never, error } }, fixed answers of other commands
function standInBridge(config) {
  window.localStorage.clear();
  for (const [key, value] of Object.entries(config.storage ?? {})) window.localStorage.setItem(key, value);

  const { count = 0, videoEvery = 0, missingEvery = 0, seed = 1 } = config.library ?? {};
  let state = seed;
  const random = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
  const items = [];
  for (let i = 0; i < count; i += 1) {
    const [width, height] = config.sizes[Math.floor(random() * config.sizes.length)];
    const number = String(i).padStart(5, '0');
    const video = videoEvery > 0 && i % videoEvery === videoEvery - 1;
    const missing = missingEvery > 0 && i % missingEvery === missingEvery - 1;
    const path = video
      ? `/library/clips/clip-${number}-${width}x${height}.webm`
      : `/library/photos/${missing ? 'missing-' : ''}img-${number}-${width}x${height}.jpg`;
    items.push({
      path,
      displayPath: path,
      mediaType: video ? 'video' : 'image',
      width,
      height,
      modified: 1700000000 - i,
      size: 1000 + i,
    });
  }

  const calls = [];
  const violations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  const assetBase = `${window.location.origin}/asset`;
  const never = () => new Promise(() => {});
  const later = (value, ms) => new Promise((resolve) => setTimeout(() => resolve(value), ms));

  let answered = 0;
  function listImages(args) {
    answered += 1;
    const limit = Math.min(120, Math.max(1, Number(args?.limit) || 1));
    let start = 0;
    if (args?.cursor) start = items.findIndex((item) => item.path === args.cursor.path) + 1;
    const slice = items.slice(start, start + limit);
    const more = start + limit < items.length;
    const last = slice[slice.length - 1];
    return { items: slice, nextCursor: more ? { modified: last.modified, path: last.path } : null };
  }

  window.__standIn = {
    calls,
    violations,
    items,
    // True when no page request is outstanding and none is due: the sentinel is hidden or lies
    // outside the viewport enlarged by its margin.
    pagingIdle() {
      const requested = calls.filter((c) => c.name === 'list_images').length;
      if (requested !== answered) return false;
      const sentinel = document.querySelector('#sentinel');
      if (!sentinel || sentinel.hidden) return true;
      const rect = sentinel.getBoundingClientRect();
      return rect.top > window.innerHeight + 1200 || rect.bottom < -1200;
    },
  };
  window.__ZELVORA__ = {
    assetBase,
    convertFileSrc: (path) => `${assetBase}/${encodeURIComponent(path)}`,
    invoke(name, args) {
      calls.push({
        name,
        args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)),
        at: performance.now(),
        background: document.documentElement.style.background,
      });
      switch (name) {
        case 'get_zelvora_preferences':
          return config.preferences ? later(config.preferences, config.preferencesDelayMs ?? 0) : never();
        case 'list_images':
          return later(listImages(args), config.pageDelayMs ?? 0);
        case 'set_current_window_fullscreen':
          return Promise.resolve(null);
        default: {
          const answer = config.answers?.[name];
          if (!answer || answer.never) return never();
          if (answer.error !== undefined) {
            return new Promise((_, reject) => setTimeout(() => reject(answer.error), answer.delayMs ?? 0));
          }
          return later(answer.value ?? null, answer.delayMs ?? 0);
        }
      }
    },
  };
}

// Opens the built page in a new tab with the stand-in bridge.
export async function openPage(session, { query = '?view=zelvora', viewport, blockScripts = false, ...config } = {}) {
  const { page, errors } = await openTab(session, {
    query, viewport, blockScripts, bridge: standInBridge, config: { sizes: SIZES, ...config },
  });
  return {
    page,
    errors,
    calls: (name) =>
      page.evaluate((n) => window.__standIn.calls.filter((c) => !n || c.name === n), name ?? null),
    violations: () => page.evaluate(() => window.__standIn.violations),
    // Waits until paging has come to rest (twice in a row, a frame apart).
    idle: () =>
      until(
        async () =>
          (await page.evaluate(() => window.__standIn.pagingIdle())) &&
          (await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(window.__standIn.pagingIdle()))))),
        { timeout: 30000, interval: 30, what: 'paging to come to rest' },
      ),
  };
}

// Waits until the images of the tiles in view have loaded or failed (for screenshots).
export async function imagesSettled(page, timeout = 30000) {
  await page.waitForFunction(
    () =>
      [...document.querySelectorAll('.image-tile img')]
        .filter((img) => {
          const r = img.getBoundingClientRect();
          return r.bottom > 0 && r.top < window.innerHeight;
        })
        .every((img) => img.complete),
    null,
    { timeout },
  );
}

export async function settle(page, ms = 300) {
  await page.waitForTimeout(ms);
}

// Scrolls to the bottom until the last page is in.
export async function loadEverything({ page, idle }) {
  for (let step = 0; step < 2000; step += 1) {
    await idle();
    const done = await page.evaluate(() => document.querySelector('#sentinel').hidden);
    if (done) return;
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  }
  throw new Error('the library did not finish loading');
}

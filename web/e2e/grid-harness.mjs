// Shared pieces of the grid's end-to-end tests and benchmarks: headless Chromium through
// playwright-core, the static server, fixture images and a video, and the stand-in library that
// list_images pages through, on the page tests' stand-in bridge.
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

// Runs in the page before its scripts: the stand-in library of `config.library` ({ count,
// videoEvery, missingEvery, seed }), newest first, which list_images pages through, answering in
// a later task as the shell does; each call also notes the page's inline background.
function gridLibrary({ library = {}, sizes }) {
  const { count = 0, videoEvery = 0, missingEvery = 0, seed = 1 } = library;
  let state = seed;
  const random = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
  const items = [];
  for (let i = 0; i < count; i += 1) {
    const [width, height] = sizes[Math.floor(random() * sizes.length)];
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

  return {
    answers: {
      list_images: (args) => {
        const page = listImages(args);
        return new Promise((resolve) => setTimeout(() => resolve(page), 0));
      },
    },
    note: () => ({ background: document.documentElement.style.background }),
    expose: {
      items,
      // True when no page request is outstanding and none is due: the sentinel is hidden or lies
      // outside the viewport enlarged by its margin.
      pagingIdle() {
        const requested = window.__standIn.calls.filter((c) => c.name === 'list_images').length;
        if (requested !== answered) return false;
        const sentinel = document.querySelector('#sentinel');
        if (!sentinel || sentinel.hidden) return true;
        const rect = sentinel.getBoundingClientRect();
        return rect.top > window.innerHeight + 1200 || rect.bottom < -1200;
      },
    },
  };
}

// Opens the built page in a new tab with the stand-in bridge and library. `answers` and
// `storage` as for openTab; `library` as for gridLibrary.
export async function openPage(session, { query = '?view=zelvora', viewport, blockScripts = false, storage, answers, library } = {}) {
  const tab = await openTab(session, {
    query, viewport, blockScripts, storage, answers, fixture: gridLibrary, config: { library, sizes: SIZES },
  });
  return {
    ...tab,
    // Waits until paging has come to rest (twice in a row, a frame apart).
    idle: () =>
      until(
        async () =>
          (await tab.page.evaluate(() => window.__standIn.pagingIdle())) &&
          (await tab.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(window.__standIn.pagingIdle()))))),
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

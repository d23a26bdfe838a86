// Shared pieces of the carousel and settings end-to-end tests: headless Chromium through
// playwright-core against the built page on a 127.0.0.1 static server, with the page tests'
// stand-in bridge injected before any page script runs.
import { SIZES, artifactsFolder, openTab, screenshotPaths, startBrowser } from './browser.mjs';

export { distDir, until, webDir } from './browser.mjs';
// A settings snapshot as a fresh installation answers it.
export { settingsSnapshot as freshSnapshot } from '../src/test/settingsSnapshot.js';
export const artifactsDir = artifactsFolder('webcarousel');
export const screenshotPath = screenshotPaths(artifactsDir);

export function startSession() {
  return startBrowser({ prefix: 'zelvora-carousel-settings-', viewport: { width: 1000, height: 700 } });
}

// `count` library images as list_random_images gives them, with thumbnails, sizes taken in turn
// from SIZES.
export function randomImages(count) {
  return Array.from({ length: count }, (_, i) => {
    const [width, height] = SIZES[i % SIZES.length];
    const number = String(i).padStart(4, '0');
    return {
      path: `/library/photos/img-${number}-${width}x${height}.jpg`,
      displayPath: `/data/thumbnails/thumb-${number}-${width}x${height}.webp`,
      mediaType: 'image',
      width,
      height,
      modified: 1700000000 - i,
      size: 1000 + i,
    };
  });
}

// Opens the built page in a new tab with the stand-in bridge; `answers` and `storage` as for
// openTab.
export function openPage(session, { query, viewport, storage, answers }) {
  return openTab(session, { query, viewport, storage, answers });
}

// With 20,000 items loaded, only the tiles of the render band are in the document.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { layoutWaterfall, renderWindow } from '../src/grid/layout.js';
import { answer } from '../src/test/standInBridge.js';
import { imagesSettled, loadEverything, openPage, screenshotPath, startSession } from './grid-harness.mjs';

let session;
before(async () => {
  session = await startSession();
});
after(async () => {
  await session?.close();
});

describe('virtualisation', () => {
  it('keeps the tiles in the document to the render band with 20,000 items', async () => {
    const opened = await openPage(session, {
      viewport: { width: 1280, height: 800 },
      library: { count: 20000, seed: 5 },
      answers: { get_zelvora_preferences: answer({ hasGap: true, theme: 'white', minColumnWidth: 280 }) },
    });
    const { page, calls } = opened;
    await page.waitForSelector('.image-tile');
    await loadEverything(opened);
    assert.equal((await calls('list_images')).length, 400);

    const { items, width, height, total } = await page.evaluate(() => ({
      items: window.__standIn.items,
      width: window.innerWidth,
      height: window.innerHeight,
      total: document.documentElement.scrollHeight,
    }));
    const boxes = layoutWaterfall(items, width, 12, 280);
    const counts = [];
    for (const fraction of [0, 0.1, 0.25, 0.5, 0.75, 0.9, 1]) {
      const target = Math.round((total - height) * fraction);
      await page.evaluate((y) => window.scrollTo(0, y), target);
      await page.waitForFunction(
        (y) => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(window.scrollY === y)))),
        target,
      );
      const shown = await page.evaluate(() =>
        [...document.querySelectorAll('.image-tile')].map((t) => {
          // A tile asks for its image at the drawn width ("?w=…"); the path is what comes before. A
          // tile waiting for its turn to load keeps its source in "data-src".
          const img = t.querySelector('img');
          const src = (img.getAttribute('src') ?? img.getAttribute('data-src')).split('?')[0];
          return decodeURIComponent(src.slice(src.indexOf('/asset/') + 7));
        }),
      );
      const expected = renderWindow(boxes, target, height).map((i) => items[i].path);
      assert.deepEqual(shown, expected, `tiles at scroll ${target}`);
      counts.push(shown.length);
    }
    assert.ok(Math.max(...counts) < 120, `at most ${Math.max(...counts)} tiles`);
    // Headless Chromium leaves some lazy tile images unstarted after long jumps through a page this
    // tall; arrive at the middle gradually and take the picture whatever has loaded.
    await page.evaluate((y) => window.scrollTo(0, y), Math.round(total / 2) - 6000);
    for (let i = 0; i < 20; i += 1) {
      await page.evaluate(() => window.scrollBy(0, 300));
      await page.waitForTimeout(50);
    }
    await imagesSettled(page, 5000).catch(() => {});
    await page.screenshot({ path: screenshotPath('grid-20000-middle.png') });
    await page.close();
  });
});

// Paging through the library in a real engine, with real layout and a real intersection observer.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer } from '../src/test/standInBridge.js';
import { imagesSettled, openPage, screenshotPath, settle, startSession } from './grid-harness.mjs';

let session;
before(async () => {
  session = await startSession();
});
after(async () => {
  await session?.close();
});

// The library paths of the tiles in the document, in document order.
function shownPaths(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.image-tile')].map((tile) => {
      const media = tile.querySelector('img, video');
      // An image tile asks for its image at the drawn width ("?w=…"); the path is what comes before.
      // A tile waiting for its turn to load keeps its source in "data-src".
      const src = (media.getAttribute('src') ?? media.getAttribute('data-src')).split('?')[0];
      return decodeURIComponent(src.slice(src.indexOf('/asset/') + '/asset/'.length));
    }),
  );
}

const sentinelHidden = (page) => page.evaluate(() => document.querySelector('#sentinel').hidden);

describe('paging', () => {
  it('a library of 51 items makes exactly two requests and then hides the sentinel', async () => {
    const { page, calls, idle } = await openPage(session, {
      viewport: { width: 1280, height: 800 },
      library: { count: 51 },
      answers: { get_zelvora_preferences: answer({ hasGap: false, theme: 'white', minColumnWidth: 280 }) },
    });
    await page.waitForSelector('.image-tile');
    // Scroll to the very end so the observer has every chance to ask again.
    for (let i = 0; i < 4; i += 1) {
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      await settle(page, 150);
    }
    await idle();
    const requests = (await calls('list_images')).map((c) => c.args);
    assert.equal(requests.length, 2);
    assert.deepEqual(requests[0], { cursor: null, limit: 50 });
    assert.equal(requests[1].limit, 50);
    assert.equal(requests[1].cursor.path, '/library/photos/img-00049-' + requests[1].cursor.path.split('-').pop());
    assert.equal(await sentinelHidden(page), true);
    const { scrollHeight, innerHeight } = await page.evaluate(() => ({
      scrollHeight: document.documentElement.scrollHeight,
      innerHeight: window.innerHeight,
    }));
    assert.ok(scrollHeight > innerHeight);
    await imagesSettled(page);
    await page.screenshot({ path: screenshotPath('grid-51-bottom.png') });
    await page.close();
  });

  it('3,000 files in a 2560 x 1440 window with the narrowest columns: every page, none skipped', async () => {
    const { page, calls, errors, idle } = await openPage(session, {
      viewport: { width: 2560, height: 1440 },
      library: { count: 3000, seed: 11 },
      answers: { get_zelvora_preferences: answer({ hasGap: false, theme: 'black', minColumnWidth: 100 }) },
    });
    await page.waitForSelector('.image-tile');
    await idle();

    // Without any scrolling the grid keeps asking while its bottom is within reach: the first
    // pages alone are shorter than the window plus the sentinel's margin.
    const beforeScrolling = (await calls('list_images')).length;
    const firstHeight = await page.evaluate(() => document.querySelector('.masonry').offsetHeight);
    assert.ok(beforeScrolling > 2, `only ${beforeScrolling} pages before scrolling`);
    assert.ok(firstHeight > 1440 + 1200 - 240, `grid only ${firstHeight}px high`);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.image-tile').length) > 0, true);
    await imagesSettled(page);
    await page.screenshot({ path: screenshotPath('grid-3000-top.png') });

    // Scroll down a screen at a time and note every path that was shown.
    const shown = new Set();
    const order = [];
    for (let step = 0; step < 500; step += 1) {
      for (const path of await shownPaths(page)) {
        if (!shown.has(path)) {
          shown.add(path);
          order.push(path);
        }
      }
      const atEnd = await page.evaluate(
        () => window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 1,
      );
      if (atEnd && (await sentinelHidden(page))) break;
      await page.evaluate(() => window.scrollBy(0, 1200));
      await idle();
    }
    assert.deepEqual(errors, []);

    const library = await page.evaluate(() => window.__standIn.items.map((item) => item.path));
    assert.equal(shown.size, 3000);
    assert.deepEqual(order.slice().sort(), library.slice().sort());
    // Tiles come newest first: the order of first appearance follows the library's order closely
    // (only within one render band can a later tile appear before an earlier one).
    const rank = new Map(library.map((path, i) => [path, i]));
    assert.equal(rank.get(order[0]), 0);

    const requests = (await calls('list_images')).map((c) => c.args);
    assert.equal(requests.length, 60);
    requests.forEach((args, i) => {
      assert.equal(args.limit, 50);
      if (i === 0) assert.equal(args.cursor, null);
      else assert.equal(args.cursor.path, library[i * 50 - 1], `request ${i} continues after page ${i - 1}`);
    });
    assert.equal(await sentinelHidden(page), true);
    await imagesSettled(page);
    await page.screenshot({ path: screenshotPath('grid-3000-bottom.png') });
    await page.close();
  });
});

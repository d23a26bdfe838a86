// Context menu placement, video tiles and the preview in a real engine.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer } from '../src/test/standInBridge.js';
import { imagesSettled, openPage, screenshotPath, settle, startSession } from './grid-harness.mjs';

const W = 1280;
const H = 800;

let session;
before(async () => {
  session = await startSession({ withVideo: true });
});
after(async () => {
  await session?.close();
});

async function openLibrary(library, preferences = { hasGap: true, theme: 'white', minColumnWidth: 280 }) {
  const opened = await openPage(session, {
    viewport: { width: W, height: H },
    library,
    answers: { get_zelvora_preferences: answer(preferences) },
  });
  await opened.page.waitForSelector('.image-tile');
  await opened.idle();
  return opened;
}

const menuBox = (page) =>
  page.evaluate(() => {
    const menu = document.querySelector('#context-menu');
    if (!menu) return null;
    const r = menu.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, disabled: menu.querySelector('button').disabled };
  });

// The centre of the n-th tile showing a video.
const videoTileCentre = (page, n = 0) =>
  page.evaluate((index) => {
    const tile = [...document.querySelectorAll('.image-tile')].filter((t) => t.querySelector('video'))[index];
    const r = tile.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + Math.min(r.height / 2, 40) };
  }, n);

describe('context menu', () => {
  it('is disabled on a video', async () => {
    const { page } = await openLibrary({ count: 40, videoEvery: 3 });
    const { x, y } = await videoTileCentre(page);
    await page.mouse.click(x, y, { button: 'right' });
    const box = await menuBox(page);
    assert.equal(box.disabled, true);
    assert.equal(await page.textContent('#context-menu'), '编辑');
    await imagesSettled(page);
    await page.screenshot({ path: screenshotPath('grid-menu-video.png') });
    // A click elsewhere closes it; the disabled entry does nothing.
    await page.click('#context-menu button', { force: true });
    assert.notEqual(await menuBox(page), null);
    await page.mouse.click(5, 5);
    assert.equal(await menuBox(page), null);
    await page.close();
  });

  it('stays inside the window at its corners', async () => {
    const { page } = await openLibrary({ count: 60 }, { hasGap: false, theme: 'black', minColumnWidth: 280 });
    const corners = [
      [1, 1, 8, 8],
      [W - 1, 1, W - 126, 8],
      [1, H - 1, 8, H - 48],
      [W - 1, H - 1, W - 126, H - 48],
    ];
    for (const [x, y, left, top] of corners) {
      await page.mouse.click(x, y, { button: 'right' });
      const box = await menuBox(page);
      assert.ok(box, `menu at ${x},${y}`);
      assert.equal(box.disabled, false);
      assert.deepEqual([box.left, box.top], [left, top], `placed for ${x},${y}`);
      assert.ok(box.right <= W && box.bottom <= H, `inside the window for ${x},${y}: ${JSON.stringify(box)}`);
    }
    await imagesSettled(page);
    await page.screenshot({ path: screenshotPath('grid-menu-corner-black.png') });
    await page.close();
  });
});

describe('video tiles', () => {
  const videoState = (page) =>
    page.evaluate(() =>
      [...document.querySelectorAll('.image-tile video')].map((v) => ({
        src: v.getAttribute('src'),
        paused: v.paused,
        time: v.currentTime,
        ready: v.readyState,
      })),
    );

  it('rest on an early frame and play once the pointer enters', async () => {
    const { page } = await openLibrary({ count: 12, videoEvery: 1 });
    await page.waitForFunction(() => {
      const v = document.querySelector('.image-tile video');
      return v && v.readyState >= 1 && v.currentTime > 0;
    });
    const [first] = await videoState(page);
    assert.ok(Math.abs(first.time - 0.04) < 1e-6, `poster frame at ${first.time}`);
    assert.equal(first.paused, true);

    const { x, y } = await videoTileCentre(page, 0);
    await page.mouse.move(x, y);
    await page.waitForFunction(() => document.querySelector('.image-tile video').currentTime > 0.3);
    const [playing] = await videoState(page);
    assert.equal(playing.paused, false);
    // Leaving the tile does not stop it.
    await page.mouse.move(W - 2, 2);
    await settle(page, 200);
    assert.equal((await videoState(page))[0].paused, false);
    await page.screenshot({ path: screenshotPath('grid-video-playing.png') });
    await page.close();
  });

  it('play ten at most: the eleventh pauses the first', async () => {
    const { page } = await openLibrary({ count: 40, videoEvery: 1 }, { hasGap: false, theme: 'white', minColumnWidth: 100 });
    for (let i = 0; i < 11; i += 1) {
      const { x, y } = await videoTileCentre(page, i);
      await page.mouse.move(x, y);
      await settle(page, 60);
    }
    const state = await videoState(page);
    const playing = state.map((v, i) => (v.paused ? null : i)).filter((i) => i !== null);
    assert.deepEqual(playing, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    await page.close();
  });

  it('a click opens the file in the preview with sound and controls; a click beside it closes it', async () => {
    const { page } = await openLibrary({ count: 12, videoEvery: 1 });
    const { x, y } = await videoTileCentre(page, 0);
    await page.mouse.move(x, y);
    await page.mouse.click(x, y);
    await page.waitForSelector('#preview-video');
    const preview = await page.evaluate(() => {
      const v = document.querySelector('#preview-video');
      return { src: v.getAttribute('src'), muted: v.muted, controls: v.controls, tilePaused: document.querySelector('.image-tile video').paused, body: document.body.className };
    });
    const item = await page.evaluate(() => window.__standIn.items[0]);
    assert.ok(preview.src.endsWith(`/asset/${encodeURIComponent(item.path)}`));
    assert.equal(preview.muted, false);
    assert.equal(preview.controls, true);
    assert.equal(preview.tilePaused, true);
    assert.equal(preview.body, 'previewing');
    await page.waitForFunction(() => document.querySelector('#preview-video').readyState >= 2);
    await page.screenshot({ path: screenshotPath('grid-video-preview.png') });
    await page.mouse.click(8, 8);
    await page.waitForSelector('.preview', { state: 'detached' });
    assert.equal(await page.evaluate(() => document.body.className), '');
    await page.close();
  });

  it('an image opens in the preview; a missing file shows the placeholder in its tile', async () => {
    const { page } = await openLibrary({ count: 30, missingEvery: 4 });
    await imagesSettled(page);
    const placeholders = await page.$$eval('.image-tile .media-placeholder', (els) => els.map((e) => [e.title, e.textContent]));
    assert.ok(placeholders.length > 0);
    for (const [title, text] of placeholders) {
      assert.match(title, /\/missing-img-/);
      assert.equal(text, '加载失败');
    }
    await page.click('.image-tile');
    await page.waitForSelector('#preview-image');
    await page.waitForFunction(() => document.querySelector('#preview-image').complete);
    await page.screenshot({ path: screenshotPath('grid-image-preview.png') });
    await page.click('#preview-image');
    await page.waitForSelector('.preview', { state: 'detached' });
    await page.close();
  });
});

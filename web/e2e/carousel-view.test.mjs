// The carousel and the desktop background in a real engine with a recording stand-in bridge.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer } from '../src/test/standInBridge.js';
import { openPage, randomImages, screenshotPath, startSession, until } from './carousel-settings-harness.mjs';

const FLUSH = { hasGap: false, theme: 'black', minColumnWidth: 280 };

let session;
before(async () => {
  session = await startSession();
});
after(async () => {
  await session?.close();
});

async function openCarousel({ view = 'carousel', preferences = FLUSH, images = 60, viewport, storage } = {}) {
  const opened = await openPage(session, {
    query: `?view=${view}`,
    viewport,
    storage,
    answers: { get_zelvora_preferences: answer(preferences), list_random_images: answer(randomImages(images)) },
  });
  await opened.page.locator('.carousel-tile').first().waitFor();
  // Let the images on screen load so screenshots show them.
  await opened.page.waitForFunction(() =>
    [...document.querySelectorAll('.carousel-tile img')]
      .filter((img) => {
        const box = img.getBoundingClientRect();
        return box.bottom > 0 && box.top < window.innerHeight && box.right > 0 && box.left < window.innerWidth;
      })
      .every((img) => img.complete && img.naturalWidth > 0),
  );
  return opened;
}

// Each track's offset (how far it is shifted up), read in one animation frame, with that frame's time.
function sampleOffsets(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        requestAnimationFrame((frameTime) => {
          const offsets = [...document.querySelectorAll('.carousel-track')].map(
            (track) => -new DOMMatrixReadOnly(getComputedStyle(track).transform).m42,
          );
          resolve({ at: frameTime, offsets });
        });
      }),
  );
}

describe('carousel', () => {
  it('lays out three gapless columns of 334 px in a 1000 px window', async () => {
    const { page, calls, errors } = await openCarousel({ viewport: { width: 1000, height: 700 } });
    const widths = await page.locator('.carousel-column').evaluateAll((columns) =>
      columns.map((column) => column.getBoundingClientRect().width),
    );
    assert.deepEqual(widths, [334, 334, 334]);
    const lastRight = await page.locator('.carousel-column').last().evaluate((el) => el.getBoundingClientRect().right);
    assert.equal(lastRight, 1002, 'the last column overflows by 2 px');
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 1000, 'and is clipped');
    assert.deepEqual(
      (await calls('list_random_images')).map((call) => call.args),
      [{ limit: 360 }],
    );
    assert.deepEqual(errors, []);
    await page.screenshot({ path: screenshotPath('carousel-black-flush.png') });
    await page.close();
  });

  it('drifts even columns up at about 19.4 px/s and odd columns down at about 24.6 px/s', async () => {
    const { page } = await openCarousel({ viewport: { width: 1000, height: 700 } });
    // A frame probe: the time stamps of the animation frames between the two samples.
    await page.evaluate(() => {
      window.__frameTimes = [];
      requestAnimationFrame(function probe(t) {
        window.__frameTimes.push(t);
        requestAnimationFrame(probe);
      });
    });
    const first = await sampleOffsets(page);
    await page.waitForTimeout(1000);
    const second = await sampleOffsets(page);
    const frames = await page.evaluate(() => window.__frameTimes);
    const inside = frames.filter((t) => t >= first.at - 0.5 && t <= second.at + 0.5);
    const steps = inside.slice(1).map((t, i) => t - inside[i]);
    const longest = Math.max(...steps);
    // The view advances at most 50 ms per frame, so a slow machine's long frames lose motion.
    const motionSeconds = steps.reduce((sum, ms) => sum + Math.min(50, ms), 0) / 1000;
    const seconds = (second.at - first.at) / 1000;
    const deltas = second.offsets.map((offset, i) => offset - first.offsets[i]);
    const speeds = deltas.map((d) => d / seconds);
    const motionSpeeds = deltas.map((d) => d / motionSeconds);
    console.log(
      `# drift over ${seconds.toFixed(3)} s (${steps.length} frames, longest ${longest.toFixed(1)} ms): ` +
        `${speeds.map((v) => v.toFixed(2)).join(', ')} px/s; per second of motion ` +
        `${motionSpeeds.map((v) => v.toFixed(2)).join(', ')} px/s`,
    );
    assert.equal(speeds.length, 3);
    for (const [i, speed] of motionSpeeds.entries()) {
      const expected = i % 2 === 0 ? 19.36 : -24.64;
      assert.ok(Math.abs(speed - expected) < 0.6, `column ${i}: ${speed} px/s of motion, expected ${expected}`);
      if (longest <= 50) {
        assert.ok(Math.abs(speeds[i] - expected) < 0.6, `column ${i}: ${speeds[i]} px/s, expected ${expected}`);
      }
    }
    await page.close();
  });

  it('nudges a column with the wheel and holds it for 1,400 ms', async () => {
    const { page } = await openCarousel({ viewport: { width: 1000, height: 700 } });
    await page.mouse.move(150, 350);
    const before = await sampleOffsets(page);
    await page.mouse.wheel(0, 100);
    await until(async () => (await sampleOffsets(page)).offsets[0] > before.offsets[0] + 60, { what: 'wheel step' });
    const nudged = await sampleOffsets(page);
    // 100 px × 0.65, plus whatever the column drifted between the first sample and the wheel.
    const moved = nudged.offsets[0] - before.offsets[0];
    const drift = (19.36 * (nudged.at - before.at)) / 1000;
    assert.ok(moved >= 65 - 0.01 && moved <= 65 + drift + 0.01, `moved ${moved} (drift up to ${drift})`);
    // The pause ends at most 1,400 ms after the wheel event, which was dispatched before this.
    const wheelAt = await page.evaluate(() => performance.now());
    await page.waitForTimeout(400);
    const held = await sampleOffsets(page);
    assert.ok(held.at < wheelAt + 1400, 'still inside the pause');
    assert.ok(Math.abs(held.offsets[0] - nudged.offsets[0]) < 0.01, 'paused column stands still');
    assert.ok(held.offsets[1] < nudged.offsets[1], 'other columns keep drifting');
    await page.waitForFunction((at) => performance.now() > at + 1700, wheelAt);
    const resumed = await sampleOffsets(page);
    assert.ok(resumed.offsets[0] > held.offsets[0] + 2, 'drifts again after the pause');
    await page.close();
  });

  it('previews the library file on a click and closes on Escape', async () => {
    const { page, calls } = await openCarousel({ preferences: { hasGap: true, theme: 'white', minColumnWidth: 280 } });
    await page.screenshot({ path: screenshotPath('carousel-white-gap.png') });
    await page.mouse.click(200, 300);
    const src = await page.locator('#preview-image').getAttribute('src');
    assert.ok(src.includes(encodeURIComponent('/library/photos/')), src);
    assert.equal(await page.evaluate(() => document.body.classList.contains('previewing')), true);
    await page.waitForFunction(() => document.querySelector('#preview-image').complete);
    await page.screenshot({ path: screenshotPath('carousel-preview.png') });
    await page.keyboard.press('Escape');
    await page.locator('.preview').waitFor({ state: 'detached' });
    assert.deepEqual(
      (await calls('set_current_window_fullscreen')).map((call) => call.args),
      [{ fullscreen: false }],
    );
    await page.close();
  });

  it('fits one column in a narrow window', async () => {
    const { page } = await openCarousel({ viewport: { width: 420, height: 760 } });
    const widths = await page.locator('.carousel-column').evaluateAll((columns) =>
      columns.map((column) => column.getBoundingClientRect().width),
    );
    assert.deepEqual(widths, [420]);
    await page.screenshot({ path: screenshotPath('carousel-narrow-black.png') });
    await page.close();
  });

  it('narrow with a gap in the white theme', async () => {
    const { page } = await openCarousel({
      viewport: { width: 420, height: 760 },
      preferences: { hasGap: true, theme: 'white', minColumnWidth: 180 },
    });
    const widths = await page.locator('.carousel-column').evaluateAll((columns) =>
      columns.map((column) => column.getBoundingClientRect().width),
    );
    assert.deepEqual(widths.map((w) => Math.round(w * 100) / 100), [192, 192]);
    await page.screenshot({ path: screenshotPath('carousel-narrow-white-gap.png') });
    await page.close();
  });

  it('shows only the themed background while the preferences are pending', async () => {
    // get_zelvora_preferences is given no answer: it never answers.
    const { page } = await openPage(session, {
      query: '?view=carousel',
      storage: { 'zelvora.theme': 'black' },
      answers: { list_random_images: answer(randomImages(10)) },
    });
    await page.waitForFunction(() => document.querySelector('main.carousel-shell'));
    assert.equal(await page.evaluate(() => document.querySelector('#root').innerHTML), '<main class="zelvora-shell carousel-shell theme-black"></main>');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(26, 27, 30)');
    await page.close();
  });
});

describe('desktop background', () => {
  it('drifts but ignores wheel, clicks, right clicks and Escape, and does not zoom on hover', async () => {
    const { page, calls } = await openCarousel({ view: 'desktop', viewport: { width: 1000, height: 700 } });
    assert.equal(await page.evaluate(() => document.body.className), 'carouseling desktop-backgrounding');
    await page.mouse.move(150, 350);
    const before = await sampleOffsets(page);
    await page.mouse.wheel(0, 100);
    await page.mouse.click(150, 350);
    await page.mouse.click(150, 350, { button: 'right' });
    await page.keyboard.press('Escape');
    await page.waitForTimeout(400);
    const afterwards = await sampleOffsets(page);
    // Only the drift moved column 0: a wheel step would have added 65 px at once.
    const moved = afterwards.offsets[0] - before.offsets[0];
    const driftLimit = (19.36 * (afterwards.at - before.at)) / 1000;
    assert.ok(moved > 0 && moved <= driftLimit + 0.01, `column 0 moved ${moved} px, drift allows ${driftLimit}`);
    assert.equal(await page.locator('.preview').count(), 0);
    assert.deepEqual(await calls('set_current_window_fullscreen'), []);
    const hit = await page.evaluate(() => {
      const element = document.elementFromPoint(150, 350);
      return element?.closest('main') ? 'the view' : element?.id || element?.tagName;
    });
    assert.ok(['root', 'BODY', 'HTML'].includes(hit), `hit testing passes through the view (${hit})`);
    const scale = await page
      .locator('.carousel-tile img')
      .first()
      .evaluate((img) => new DOMMatrixReadOnly(getComputedStyle(img).transform).a);
    assert.ok(Math.abs(scale - 1.001) < 1e-6, `no hover zoom (${scale})`);
    await page.screenshot({ path: screenshotPath('desktop-black.png') });
    await page.close();
  });

  it('in the white theme with a gap', async () => {
    const { page } = await openCarousel({
      view: 'desktop',
      viewport: { width: 1280, height: 720 },
      preferences: { hasGap: true, theme: 'white', minColumnWidth: 240 },
    });
    await page.screenshot({ path: screenshotPath('desktop-white-gap.png') });
    await page.close();
  });
});

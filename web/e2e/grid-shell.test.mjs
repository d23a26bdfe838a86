// The page shell in a real engine: the early theme paint and the Escape rule.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer } from '../src/test/standInBridge.js';
import { openPage, screenshotPath, settle, startSession, until } from './grid-harness.mjs';

const BLACK = 'rgb(26, 27, 30)';
const WHITE = 'rgb(255, 255, 255)';

let session;
before(async () => {
  session = await startSession();
});
after(async () => {
  await session?.close();
});

const inlineBackground = (page) => page.evaluate(() => document.documentElement.style.background);
const computedBackground = (page) =>
  page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);

describe('early theme paint', () => {
  // With the page's script blocked, only the inline script of index.html runs.
  const cases = [
    ['?view=zelvora&theme=black', {}, BLACK],
    ['?view=zelvora&theme=white', { 'zelvora.theme': 'black' }, WHITE],
    ['', { 'zelvora.theme': 'black' }, BLACK],
    ['?view=zelvora', {}, WHITE],
    ['?view=carousel&theme=black', { 'zelvora.theme': 'black' }, ''],
    ['?view=settings', { 'zelvora.theme': 'black' }, ''],
  ];
  for (const [query, storage, expected] of cases) {
    it(`${query || '(no query)'} with ${JSON.stringify(storage)} stored paints ${expected || 'nothing'}`, async () => {
      const { page, violations } = await openPage(session, { query, storage, blockScripts: true });
      await settle(page, 100);
      assert.equal(await inlineBackground(page), expected);
      assert.deepEqual(await violations(), []);
      await page.close();
    });
  }

  it('the grid shows the theme before the preferences answer, under the page policy', async () => {
    // get_zelvora_preferences is given no answer: it never answers.
    const { page, calls, violations, errors } = await openPage(session, { query: '?view=zelvora&theme=black' });
    await until(async () => (await calls('get_zelvora_preferences')).length === 1, { what: 'preferences request' });
    const [first] = await calls();
    assert.equal(first.background, BLACK, 'painted before the first command');
    assert.equal(await computedBackground(page), BLACK);
    assert.equal(await page.evaluate(() => document.querySelector('#root').innerHTML), '<main class="zelvora-shell theme-black"></main>');
    assert.deepEqual(await violations(), []);
    assert.deepEqual(errors, []);
    await page.screenshot({ path: screenshotPath('grid-theme-black-waiting.png') });
    await page.close();
  });
});

describe('Escape', () => {
  it('sends one request to leave fullscreen per press, also when it closes the preview', async () => {
    const { page, calls } = await openPage(session, {
      library: { count: 20 },
      answers: { get_zelvora_preferences: answer({ hasGap: false, theme: 'white', minColumnWidth: 280 }) },
    });
    await page.waitForSelector('.image-tile');
    await page.keyboard.press('Escape');
    await settle(page, 100);
    let requests = await calls('set_current_window_fullscreen');
    assert.deepEqual(requests.map((c) => c.args), [{ fullscreen: false }]);

    await page.click('.image-tile');
    await page.waitForSelector('.preview.image-preview');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.preview', { state: 'detached' });
    requests = await calls('set_current_window_fullscreen');
    assert.deepEqual(requests.map((c) => c.args), [{ fullscreen: false }, { fullscreen: false }]);
    await page.close();
  });

  it('does nothing in the desktop view', async () => {
    const { page, calls } = await openPage(session, { query: '?view=desktop&theme=black' });
    await settle(page, 200);
    await page.keyboard.press('Escape');
    await settle(page, 100);
    assert.deepEqual(await calls('set_current_window_fullscreen'), []);
    await page.close();
  });
});

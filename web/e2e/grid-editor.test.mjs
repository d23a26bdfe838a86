// The editor drawer over the grid in a real engine: its frame at wide and narrow windows in both
// themes, the blurred backdrop, the pending dots, wrapping of long words and the prompt box's
// growth. Screenshots go to the grid's artefacts.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { answer, failure, held } from '../src/test/standInBridge.js';
import { imagesSettled, openPage, screenshotPath, settle, startSession } from './grid-harness.mjs';

const RESULT = '/generated/edit-result-1024x768.png';
const LONG_WORD = `https://example.com/${'x'.repeat(420)}`;

let session;
before(async () => {
  session = await startSession();
});
after(async () => {
  await session?.close();
});

// The editor's commands; `edit` is how edit_image_with_xai answers.
function editorAnswers({
  edit = answer({ path: RESULT, paths: [RESULT], response: {} }, { delayMs: 80 }),
  messages = [],
} = {}) {
  return {
    load_editor_session: answer({ sessionId: 'session-1', messages }),
    save_editor_session: answer(null),
    get_xai_key_status: answer({ configured: true }),
    read_image_data_uri: answer('data:image/png;base64,iVBORw0KGgo='),
    edit_image_with_xai: edit,
  };
}

// The grid with the drawer opened on its first tile through the context menu's "编辑".
async function openDrawer({ width, height = 800, theme = 'white', edit, messages } = {}) {
  const opened = await openPage(session, {
    viewport: { width, height },
    library: { count: 40 },
    answers: {
      get_zelvora_preferences: answer({ hasGap: true, theme, minColumnWidth: 240 }),
      ...editorAnswers({ edit, messages }),
    },
  });
  const { page } = opened;
  await page.waitForSelector('.image-tile');
  await opened.idle();
  const tile = await page.$('.image-tile');
  const box = await tile.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' });
  await page.click('#context-menu button');
  await page.waitForSelector('#editor-drawer.is-open');
  await settle(page, 600);
  return opened;
}

async function send(page, text) {
  await page.fill('#editor-message-input', text);
  await page.press('#editor-message-input', 'Enter');
}

const frame = (page) =>
  page.evaluate(() => {
    const rect = (el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, right: r.right, width: r.width, top: r.top, bottom: r.bottom };
    };
    const backdrop = getComputedStyle(document.querySelector('.editor-drawer-backdrop'));
    return {
      panel: rect(document.querySelector('.editor-drawer-panel')),
      backdropFilter: backdrop.backdropFilter || backdrop.webkitBackdropFilter,
      backdropOpacity: backdrop.opacity,
      body: document.body.className,
      focused: document.activeElement?.id,
    };
  });

async function finishedRequest(page) {
  await send(page, '把天空换成黄昏的颜色');
  await page.waitForSelector('.editor-message-assistant .editor-attachment-card img');
  await page.waitForFunction(() =>
    [...document.querySelectorAll('.editor-drawer-root img')].every((img) => img.complete && img.naturalWidth > 0),
  );
  await settle(page, 300);
}

describe('editor drawer frame', () => {
  for (const theme of ['white', 'black']) {
    it(`stands 720 px wide on the right of a 1,200 px window over the blurred grid (${theme})`, async () => {
      const { page } = await openDrawer({ width: 1200, theme });
      await finishedRequest(page);
      const seen = await frame(page);
      assert.deepEqual([seen.panel.left, seen.panel.right, seen.panel.width], [480, 1200, 720]);
      assert.equal(seen.backdropFilter, 'blur(8px) saturate(1.1)');
      assert.equal(seen.backdropOpacity, '1');
      assert.equal(seen.body, 'editing');
      assert.equal(seen.focused, 'editor-message-input');
      // The result went into the conversation and into the composer.
      const composer = await page.$$eval('.editor-selected-card img', (imgs) => imgs.map((img) => img.src));
      assert.equal(composer.length, 1);
      assert.ok(composer[0].endsWith(encodeURIComponent(RESULT)));
      await imagesSettled(page);
      await page.screenshot({ path: screenshotPath(`editor-1200-${theme}.png`) });
      await page.close();
    });

    it(`covers the whole of a 600 px window (${theme})`, async () => {
      const { page } = await openDrawer({ width: 600, theme });
      await finishedRequest(page);
      const seen = await frame(page);
      assert.deepEqual([seen.panel.left, seen.panel.width], [0, 600]);
      const padding = await page.$eval('.editor-composer', (el) => getComputedStyle(el).padding);
      assert.equal(padding, '14px');
      await page.screenshot({ path: screenshotPath(`editor-600-${theme}.png`) });
      await page.close();
    });
  }

  it('slides without visible motion when reduced motion is asked for', async () => {
    const { page } = await openDrawer({ width: 1200 });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const durations = await page.evaluate(() =>
      ['.editor-drawer-backdrop', '.editor-drawer-panel'].map((s) => getComputedStyle(document.querySelector(s)).transitionDuration),
    );
    assert.deepEqual(durations, ['0.001s', '0.001s']);
    await page.close();
  });
});

describe('editor messages', () => {
  it('animates the three pending dots while a request runs', async () => {
    const { page } = await openDrawer({ width: 1200, theme: 'black', edit: held() });
    await send(page, '生成一张图');
    await page.waitForSelector('.editor-thinking-dots');
    const dots = await page.$$eval('.editor-thinking-dots i', (all) =>
      all.map((dot) => {
        const style = getComputedStyle(dot);
        return [style.animationName, style.animationDuration, style.animationDelay, dot.offsetWidth];
      }),
    );
    assert.deepEqual(dots, [
      ['editor-thinking-dot', '1.15s', '0s', 5],
      ['editor-thinking-dot', '1.15s', '0.14s', 5],
      ['editor-thinking-dot', '1.15s', '0.28s', 5],
    ]);
    assert.equal(await page.$eval('#editor-message-input', (el) => el.disabled), true);
    await page.screenshot({ path: screenshotPath('editor-pending-black.png') });
    await page.close();
  });

  it('wraps a long unbroken word inside its bubble and its error answer', async () => {
    const { page } = await openDrawer({ width: 1200, edit: failure(`上游错误 ${LONG_WORD}`, { delayMs: 30 }) });
    await send(page, LONG_WORD);
    await page.waitForSelector('.editor-response-error');
    const seen = await page.evaluate(() => {
      const list = document.querySelector('.editor-messages');
      const inside = (el) => {
        const r = el.getBoundingClientRect();
        const l = list.getBoundingClientRect();
        return r.left >= l.left && r.right <= l.right && el.scrollWidth <= el.clientWidth;
      };
      return {
        listOverflows: list.scrollWidth > list.clientWidth,
        bubble: inside(document.querySelector('.editor-bubble')),
        error: inside(document.querySelector('.editor-response-error')),
        bubbleLines: Math.round(document.querySelector('.editor-bubble').getBoundingClientRect().height),
      };
    });
    assert.equal(seen.listOverflows, false);
    assert.equal(seen.bubble, true);
    assert.equal(seen.error, true);
    assert.ok(seen.bubbleLines > 60, `the bubble wrapped onto several lines (${seen.bubbleLines} px)`);
    await page.screenshot({ path: screenshotPath('editor-long-word.png') });
    await page.close();
  });

  it('grows the prompt box up to its one maximum and scrolls beyond it', async () => {
    const { page } = await openDrawer({ width: 1200 });
    const box = async (text) => {
      await page.fill('#editor-message-input', text);
      return page.$eval('#editor-message-input', (el) => ({
        height: el.getBoundingClientRect().height,
        overflowY: getComputedStyle(el).overflowY,
        maxHeight: getComputedStyle(el).maxHeight,
        scrolls: el.scrollHeight > el.clientHeight,
      }));
    };
    const three = await box('一\n二\n三');
    assert.ok(three.height > 40 && three.height < 160, `three lines: ${three.height}`);
    assert.equal(three.overflowY, 'hidden');
    const many = await box(Array.from({ length: 20 }, (_, i) => `第 ${i + 1} 行`).join('\n'));
    assert.deepEqual(many, { height: 160, overflowY: 'auto', maxHeight: '160px', scrolls: true });
    await page.close();
  });
});

describe('editor message list', () => {
  const tall = (n) => `/generated/kept-${n}-1024x1536.png`;
  // A kept conversation whose answers are tall images, so that the list grows as they load.
  const kept = Array.from({ length: 4 }, (_, i) => [
    { id: `u${i}`, role: 'user', content: `第 ${i + 1} 次`, attachments: [{ path: tall(`ref-${i}`), label: 'ref' }] },
    { id: `a${i}`, role: 'assistant', content: '', attachments: [{ path: tall(`out-${i}`), label: 'out' }] },
  ]).flat();
  const atBottom = (page) =>
    page.$eval('.editor-messages', (list) => ({
      grown: list.scrollHeight > 2 * list.clientHeight,
      gap: Math.round(list.scrollHeight - list.scrollTop - list.clientHeight),
    }));
  // The images load lazily: those scrolled far out of view never do, the newest must.
  const loaded = (page) =>
    page.waitForFunction(() => {
      const last = [...document.querySelectorAll('.editor-messages img')].at(-1);
      return last?.complete && last.naturalWidth > 0;
    });

  it('opens a kept conversation at its newest message and follows three results as they load', async () => {
    const results = [1, 2, 3].map((n) => `/generated/result-${n}-1024x1536.png`);
    const { page } = await openDrawer({
      width: 1200,
      messages: kept,
      edit: answer({ path: results[0], paths: results, response: {} }, { delayMs: 80 }),
    });
    await loaded(page);
    await settle(page, 300);
    assert.deepEqual(await atBottom(page), { grown: true, gap: 0 });

    await send(page, '再来三张');
    await page.waitForFunction(() => document.querySelectorAll('.editor-message-assistant').length === 5);
    await page.waitForSelector('.editor-message-assistant:last-child .editor-attachment-card img');
    await loaded(page);
    await settle(page, 300);
    assert.deepEqual(await atBottom(page), { grown: true, gap: 0 });
    await page.screenshot({ path: screenshotPath('editor-follows-results.png') });
    await page.close();
  });
});

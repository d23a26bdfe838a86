import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answer, deferred, failure, held, installBridge } from '../test/standInBridge.js';
import { PROMPT_MAX_HEIGHT_PX } from './EditorComposer.jsx';
import { CLOSE_RESET_MS, EditorDrawer } from './EditorDrawer.jsx';
import { SAVE_DELAY_MS } from './useEditorSession.js';

const image = (n) => ({ path: `/lib/${n}.jpg`, mediaType: 'image', width: 4, height: 3 });
const video = (n) => ({ path: `/lib/${n}.webm`, mediaType: 'video', width: 16, height: 9 });
const asset = (path) => `http://asset.test/${encodeURIComponent(path)}`;

async function tick(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

// A drawer on a stand-in bridge for the session commands, with mocked properties. `session` is
// what load_editor_session answers; `answers` answers the session commands otherwise.
async function mountDrawer({ session = { sessionId: 's1', messages: [] }, answers = {}, props = {} } = {}) {
  const bridge = installBridge({
    load_editor_session: answer(session),
    save_editor_session: answer(null),
    ...answers,
  });
  const handlers = {
    readImageDataUri: vi.fn((path) => Promise.resolve(`data:image/jpeg;base64,${btoa(path)}`)),
    getXaiKeyStatus: vi.fn(() => Promise.resolve({ configured: true })),
    pickReferenceImages: vi.fn(() => Promise.resolve([])),
    editImage: vi.fn(() => Promise.resolve({ path: '/out/r1.png', paths: ['/out/r1.png', '/out/r2.png'], response: {} })),
    onPreviewAttachment: vi.fn(),
    onToggle: vi.fn(),
    onError: vi.fn(),
    ...props,
  };
  const ref = createRef();
  const view = render(<EditorDrawer ref={ref} {...handlers} />);
  await tick();
  const q = (selector) => view.container.querySelector(selector);
  const qa = (selector) => [...view.container.querySelectorAll(selector)];
  return {
    ...view,
    bridge,
    handlers,
    drawer: ref,
    q,
    root: () => q('#editor-drawer'),
    input: () => q('#editor-message-input'),
    composer: () => qa('.editor-selected-card img').map((img) => img.getAttribute('src')),
    messages: () =>
      qa('.editor-message').map((article) => ({
        role: article.classList.contains('editor-message-user') ? 'user' : 'assistant',
        text: article.querySelector('.editor-bubble, .editor-response')?.textContent ?? '',
        error: Boolean(article.querySelector('.editor-response-error')),
        images: [...article.querySelectorAll('.editor-attachment-card img')].map((img) => img.getAttribute('src')),
      })),
    notice: () => q('.editor-notice') && { text: q('.editor-notice').textContent, tone: q('.editor-notice').dataset.tone },
    button: (text) => qa('.editor-setting-button').find((b) => b.textContent === text),
    saves: () => bridge.callsOf('save_editor_session').map((call) => call.args),
    // Opens the drawer and lets its first frame run; gives the rejection of open, else null.
    async open(records) {
      let outcome;
      await act(async () => {
        outcome = ref.current.open(records).then(
          () => null,
          (error) => error,
        );
        await vi.advanceTimersByTimeAsync(20);
      });
      return outcome;
    },
    setPreviewOpen(previewOpen) {
      view.rerender(<EditorDrawer ref={ref} {...handlers} previewOpen={previewOpen} />);
    },
    async type(text) {
      fireEvent.change(q('#editor-message-input'), { target: { value: text } });
      await tick();
    },
    async enter(extra = {}) {
      fireEvent.keyDown(q('#editor-message-input'), { key: 'Enter', ...extra });
      await tick();
    },
  };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'Date'] });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.className = '';
});

describe('open and close', () => {
  it.each([
    ['a video and two images', [video(0), image(1), image(2)], ['/lib/1.jpg', '/lib/2.jpg']],
    ['four images', [image(1), image(2), image(3), image(4)], ['/lib/1.jpg', '/lib/2.jpg', '/lib/3.jpg']],
    ['one record', image(5), ['/lib/5.jpg']],
  ])('with %s takes the images, at most three', async (_, records, paths) => {
    const d = await mountDrawer();
    await d.open(records);
    expect(d.root().className).toBe('editor-drawer-root is-open');
    expect(d.root().getAttribute('aria-hidden')).toBe('false');
    expect(d.composer()).toEqual(paths.map(asset));
    expect(d.handlers.onToggle).toHaveBeenCalledWith(true);
    expect(d.drawer.current.isOpen()).toBe(true);
    expect(document.activeElement).toBe(d.input());
    expect(d.notice()).toEqual({ text: 'API Key 已就绪', tone: 'ok' });
    await tick(1600);
    expect(d.notice()).toBeNull();
  });

  it('with only videos does nothing', async () => {
    const d = await mountDrawer();
    await d.open([video(1), video(2)]);
    expect(d.root().className).toBe('editor-drawer-root');
    expect(d.root().getAttribute('aria-hidden')).toBe('true');
    expect(d.handlers.onToggle).not.toHaveBeenCalled();
    expect(d.handlers.getXaiKeyStatus).not.toHaveBeenCalled();
  });

  it('closes with a 420 ms reset of the composer; the conversation stays', async () => {
    const d = await mountDrawer({
      session: { sessionId: 's1', messages: [{ id: '1', role: 'user', content: 'kept', attachments: [] }] },
    });
    await d.open(image(1));
    await d.type('half a prompt');
    fireEvent.click(d.button('1:1'));
    fireEvent.click(d.q('.editor-drawer-backdrop'));
    expect(d.root().className).toBe('editor-drawer-root is-closing');
    expect(d.handlers.onToggle).toHaveBeenLastCalledWith(false);
    await tick(CLOSE_RESET_MS - 1);
    expect(d.input().value).toBe('half a prompt');
    await tick(1);
    expect(d.root().className).toBe('editor-drawer-root');
    expect(d.input().value).toBe('');
    expect(d.composer()).toEqual([]);
    expect(d.button('Auto').classList.contains('is-active')).toBe(true);
    expect(d.messages().map((m) => m.text)).toEqual(['kept']);
  });

  it('opened while closing stays open with the new images, and the earlier close resets nothing', async () => {
    const d = await mountDrawer();
    await d.open(image(1));
    act(() => d.drawer.current.close());
    await tick(200);
    await d.open([image(2), image(3)]);
    await tick(CLOSE_RESET_MS);
    expect(d.root().className).toBe('editor-drawer-root is-open');
    expect(d.composer()).toEqual([asset('/lib/2.jpg'), asset('/lib/3.jpg')]);
  });

  it('loads a conversation that failed at mount when it opens, and stays closed when that fails too', async () => {
    let attempt = 0;
    const d = await mountDrawer({
      answers: {
        load_editor_session: () => {
          attempt += 1;
          if (attempt < 3) throw new Error('disk gone');
          return { sessionId: 's9', messages: [] };
        },
      },
    });
    expect(d.handlers.onError).toHaveBeenCalledWith(expect.any(Error), '加载会话失败');
    expect(await d.open(image(1))).toEqual(new Error('disk gone'));
    expect(d.root().className).toBe('editor-drawer-root');
    expect(d.handlers.onToggle).not.toHaveBeenCalled();
    await d.open(image(1));
    expect(d.root().className).toBe('editor-drawer-root is-open');
  });

  it('lets only the later of two opens show the drawer while the conversation loads', async () => {
    const d = await mountDrawer({ answers: { load_editor_session: held() } });
    const load = (n) => d.bridge.release('load_editor_session', answer({ sessionId: 's', messages: [] }), n);
    let first;
    let second;
    act(() => {
      first = d.drawer.current.open(image(1));
      second = d.drawer.current.open(image(2));
    });
    await act(async () => {
      load(1);
      await first;
      load(2);
      await second;
      await vi.advanceTimersByTimeAsync(20);
    });
    expect(d.composer()).toEqual([asset('/lib/2.jpg')]);
    expect(d.handlers.onToggle).toHaveBeenCalledTimes(1);
  });

  it('shows the key notice when no key is stored, and the check failure as an error', async () => {
    const d = await mountDrawer({ props: { getXaiKeyStatus: vi.fn(() => Promise.resolve({ configured: false })) } });
    await d.open(image(1));
    await tick(5000);
    expect(d.notice()).toEqual({ text: '请先设置 xAI API Key', tone: 'error' });

    const e = await mountDrawer({ props: { getXaiKeyStatus: vi.fn(() => Promise.reject(new Error('bus down'))) } });
    await e.open(image(1));
    expect(e.notice()).toEqual({ text: 'bus down', tone: 'error' });
    expect(e.handlers.onError).toHaveBeenCalledWith(new Error('bus down'), 'API Key 检查失败');
  });
});

describe('Escape in the prompt box', () => {
  it('closes the drawer and goes no further, unless a preview is open', async () => {
    const d = await mountDrawer();
    const reached = vi.fn();
    window.addEventListener('keydown', reached);
    try {
      await d.open(image(1));
      d.setPreviewOpen(true);
      fireEvent.keyDown(d.input(), { key: 'Escape' });
      expect(reached).toHaveBeenCalledTimes(1);
      expect(d.drawer.current.isOpen()).toBe(true);

      d.setPreviewOpen(false);
      fireEvent.keyDown(d.input(), { key: 'Escape' });
      expect(reached).toHaveBeenCalledTimes(1);
      expect(d.drawer.current.isOpen()).toBe(false);
    } finally {
      window.removeEventListener('keydown', reached);
    }
  });
});

describe('following the bottom of the message list', () => {
  // jsdom lays nothing out: the list's heights come from `layout`, its offset stays as written.
  function stubList(list, layout) {
    Object.defineProperties(list, {
      scrollHeight: { configurable: true, get: () => layout.height },
      clientHeight: { configurable: true, get: () => layout.visible },
      scrollTop: { configurable: true, writable: true, value: 0 },
    });
  }
  const kept = {
    sessionId: 's1',
    messages: [
      { id: '1', role: 'user', content: 'make it blue', attachments: [{ path: '/lib/1.jpg', label: '1.jpg' }] },
      { id: '2', role: 'assistant', content: '', attachments: [{ path: '/out/a.png' }, { path: '/out/b.png' }] },
    ],
  };

  async function openKept(props = {}) {
    const d = await mountDrawer({ session: kept, props });
    await tick(20);
    const list = d.q('.editor-messages');
    const layout = { height: 300, visible: 300 };
    stubList(list, layout);
    // The kept images have grown the list since the scroll that followed the load.
    layout.height = 2000;
    await d.open(image(1));
    // The list follows on the frame after the one that opens the drawer.
    await tick(20);
    const loadImage = (ms = 0) => {
      layout.height += 600;
      list.querySelectorAll('.editor-attachment-card img')[1].dispatchEvent(new Event('load'));
      return tick(ms);
    };
    const scrollTo = (top) => {
      list.scrollTop = top;
      fireEvent.scroll(list);
    };
    return { d, list, layout, loadImage, scrollTo };
  }

  it('shows the newest messages when the drawer opens with a kept conversation', async () => {
    const { list } = await openKept();
    expect(list.scrollTop).toBe(2000);
  });

  it('follows an image that grows the list as it loads, unless the user has scrolled up', async () => {
    const { list, loadImage, scrollTo } = await openKept();
    await loadImage();
    expect(list.scrollTop).toBe(2600);

    scrollTo(2600 - 300 - 81);
    await loadImage();
    expect(list.scrollTop).toBe(2219);

    scrollTo(3200 - 300 - 80);
    await loadImage();
    expect(list.scrollTop).toBe(3800);
  });

  it('keeps following when the list grows and scrolls before the image reports its load', async () => {
    const { list, layout } = await openKept();
    expect(list.scrollTop).toBe(2000);
    // The engine has laid the image out and fires a scroll at the same offset; its load comes next.
    layout.height += 600;
    fireEvent.scroll(list);
    list.querySelectorAll('.editor-attachment-card img')[1].dispatchEvent(new Event('load'));
    expect(list.scrollTop).toBe(2600);
  });

  it('follows the three result images of a request as they arrive and load', async () => {
    const paths = ['/out/r1.png', '/out/r2.png', '/out/r3.png'];
    const { d, list, layout } = await openKept({
      editImage: vi.fn(() => Promise.resolve({ path: paths[0], paths, response: {} })),
    });
    await d.type('again');
    await d.enter();
    layout.height = 2400;
    await tick(20);
    expect(list.scrollTop).toBe(2400);
    const results = [...list.querySelectorAll('.editor-message-assistant')].at(-1).querySelectorAll('img');
    expect(results).toHaveLength(3);
    for (const result of results) {
      layout.height += 500;
      result.dispatchEvent(new Event('load'));
    }
    expect(list.scrollTop).toBe(3900);
  });
});

describe('option buttons', () => {
  it('cycle the aspect pairs and label the pair button with its choice', async () => {
    const d = await mountDrawer();
    await d.open(image(1));
    const steps = [
      ['16:9', '16:9'],
      ['16:9', '9:16'],
      ['4:3', '4:3'],
      ['16:9', '16:9'],
    ];
    for (const [press, chosen] of steps) {
      fireEvent.click(d.button(press));
      const active = [...d.container.querySelectorAll('.editor-setting-button.is-active')].map((b) => b.textContent);
      expect(active).toEqual([chosen, '1张']);
    }
    // The pair button reads its portrait value while that is chosen.
    fireEvent.click(d.button('16:9'));
    expect(d.button('9:16').getAttribute('aria-pressed')).toBe('true');
  });

  it('keep the focus in the prompt box when pressed', async () => {
    const d = await mountDrawer();
    await d.open(image(1));
    const press = fireEvent.mouseDown(d.button('2K'));
    expect(press).toBe(false);
  });

  it('cycle the count from 1张 to 4张 and back, and toggle a resolution off to null', async () => {
    const d = await mountDrawer();
    await d.open(image(1));
    const count = () => d.q('.editor-setting-button-count');
    const seen = [count().textContent];
    for (let i = 0; i < 4; i += 1) {
      fireEvent.click(count());
      seen.push(count().textContent);
    }
    expect(seen).toEqual(['1张', '2张', '3张', '4张', '1张']);
    expect(count().getAttribute('aria-label')).toBe('图片数量 1 张');
    fireEvent.click(count());

    fireEvent.click(d.button('1K'));
    expect(d.button('1K').classList.contains('is-active')).toBe(true);
    fireEvent.click(d.button('1K'));
    expect(d.button('1K').getAttribute('aria-pressed')).toBe('false');
    await d.type('sunset');
    await d.enter();
    expect(d.handlers.editImage).toHaveBeenCalledWith({
      sourcePaths: ['/lib/1.jpg'],
      sourceDataUris: [`data:image/jpeg;base64,${btoa('/lib/1.jpg')}`],
      prompt: 'sunset',
      aspectRatio: null,
      resolution: null,
      imageCount: 2,
    });
  });
});

describe('a request', () => {
  it('sends "auto" as null, records it on the user message, and puts the results in the composer', async () => {
    const d = await mountDrawer();
    await d.open([image(1), image(2)]);
    await d.type('  make it blue  ');
    await d.enter();
    expect(d.handlers.readImageDataUri.mock.calls.map((c) => c[0])).toEqual(['/lib/1.jpg', '/lib/2.jpg']);
    expect(d.handlers.editImage.mock.calls[0][0]).toMatchObject({ prompt: 'make it blue', aspectRatio: null, imageCount: 1 });
    expect(d.messages()).toEqual([
      { role: 'user', text: 'make it blue', error: false, images: [asset('/lib/1.jpg'), asset('/lib/2.jpg')] },
      { role: 'assistant', text: '', error: false, images: [asset('/out/r1.png'), asset('/out/r2.png')] },
    ]);
    expect(d.composer()).toEqual([asset('/out/r1.png'), asset('/out/r2.png')]);
    expect(d.input().value).toBe('');
    await tick(SAVE_DELAY_MS);
    const stored = d.saves().at(-1).messages;
    expect(stored[0]).toMatchObject({ role: 'user', aspectRatio: 'auto', resolution: null, imageCount: 1 });
    expect(stored[1].attachments).toEqual([
      { path: '/out/r1.png', label: 'r1.png' },
      { path: '/out/r2.png', label: 'r2.png' },
    ]);
  });

  it('sends an inline image as it is and reads only the others', async () => {
    const inline = 'data:image/png;base64,iVBORw0KGgo=';
    const d = await mountDrawer({ props: { pickReferenceImages: vi.fn(() => Promise.resolve([{ path: '/p/pick.png', dataUri: inline }])) } });
    await d.open(image(1));
    fireEvent.click(d.q('.editor-icon-button'));
    await tick();
    await d.type('x');
    await d.enter();
    expect(d.handlers.readImageDataUri.mock.calls).toEqual([['/lib/1.jpg']]);
    expect(d.handlers.editImage.mock.calls[0][0].sourceDataUris[1]).toBe(inline);
  });

  it.each([
    ['a prompt of blanks', ' \u3000\n ', 'open'],
    ['no attachment', 'a prompt', 'no images'],
    ['the drawer closing', 'a prompt', 'closing'],
  ])('with %s does nothing', async (_, text, state) => {
    const d = await mountDrawer();
    await d.open(image(1));
    if (state === 'no images') fireEvent.click(d.q('.editor-selected-card'));
    if (state === 'closing') act(() => d.drawer.current.close());
    await d.type(text);
    await d.enter();
    fireEvent.submit(d.q('form'));
    await tick();
    expect(d.handlers.editImage).not.toHaveBeenCalled();
    expect(d.messages()).toEqual([]);
  });

  it('breaks the line on Shift+Enter without sending', async () => {
    const d = await mountDrawer();
    await d.open(image(1));
    await d.type('a');
    const event = fireEvent.keyDown(d.input(), { key: 'Enter', shiftKey: true });
    expect(event).toBe(true);
    expect(d.handlers.editImage).not.toHaveBeenCalled();
  });

  it('leaves an Enter that confirms an input method composition to the input method', async () => {
    const d = await mountDrawer();
    await d.open(image(1));
    await d.type('ni');
    for (const extra of [{ isComposing: true }, { keyCode: 229 }]) {
      const event = fireEvent.keyDown(d.input(), { key: 'Enter', ...extra });
      expect(event).toBe(true);
    }
    await tick();
    expect(d.handlers.editImage).not.toHaveBeenCalled();
  });

  it('makes one result image of a reply with only its path', async () => {
    const d = await mountDrawer({ props: { editImage: vi.fn(() => Promise.resolve({ path: '/out/only.png', paths: [] })) } });
    await d.open(image(1));
    await d.type('p');
    await d.enter();
    expect(d.messages()[1].images).toEqual([asset('/out/only.png')]);
    expect(d.composer()).toEqual([asset('/out/only.png')]);
  });

  it('shows the pending placeholder and disables the composer while it runs', async () => {
    const edit = deferred();
    const d = await mountDrawer({ props: { editImage: vi.fn(() => edit.promise) } });
    await d.open(image(1));
    await d.type('p');
    await d.enter();
    expect(d.q('.editor-response-pending .editor-loading-label').textContent).toBe('生成中');
    expect(d.q('.editor-thinking-dots').children).toHaveLength(3);
    expect(d.input().disabled).toBe(true);
    expect(d.q('.editor-send-button').disabled).toBe(true);
    expect(d.q('.editor-message-action-button').disabled).toBe(true);
    await act(async () => edit.resolve({ path: '/out/a.png' }));
    await tick();
    expect(d.input().disabled).toBe(false);
    expect(document.activeElement).toBe(d.input());
  });

  it.each([
    ['"xAI Key 未设置"', 'xAI Key 未设置', '请先设置 xAI Key'],
    ['"xAI Key 无效或已失效"', 'xAI Key 无效或已失效', 'xAI Key 无效或已失效'],
  ])('failing with the key error %s removes both messages and shows the notice', async (_, error, shown) => {
    const d = await mountDrawer({ props: { editImage: vi.fn(() => Promise.reject(error)) } });
    await d.open(image(1));
    await d.type('p');
    await d.enter();
    expect(d.messages()).toEqual([]);
    expect(d.notice()).toEqual({ text: shown, tone: 'error' });
    expect(d.input().value).toBe('');
    expect(d.handlers.onError).toHaveBeenCalledWith(error, '生成失败');
    // The key is checked again before the next request.
    await d.type('again');
    await d.enter();
    expect(d.handlers.getXaiKeyStatus).toHaveBeenCalledTimes(2);
  });

  it('turns a service error into a red answer, and the retry sends the same request again', async () => {
    const editImage = vi
      .fn()
      .mockRejectedValueOnce(new Error('xAI 请求超时，请稍后重试'))
      .mockResolvedValueOnce({ paths: ['/out/ok.png'] });
    const d = await mountDrawer({ props: { editImage } });
    await d.open(image(1));
    fireEvent.click(d.button('3:2'));
    fireEvent.click(d.button('2K'));
    await d.type('p');
    await d.enter();
    expect(d.messages()[1]).toEqual({ role: 'assistant', text: 'xAI 请求超时，请稍后重试', error: true, images: [] });
    expect(d.handlers.onError).toHaveBeenCalledWith(new Error('xAI 请求超时，请稍后重试'), '生成失败');

    // Options changed since then: the retry uses the message's own.
    fireEvent.click(d.button('Auto'));
    await d.type('new text');
    const retry = d.q('.editor-message-user [aria-label="重试"]');
    fireEvent.click(retry);
    expect(retry.classList.contains('is-retrying')).toBe(true);
    await tick();
    expect(editImage.mock.calls[1][0]).toEqual(editImage.mock.calls[0][0]);
    expect(d.messages().map((m) => [m.role, m.text, m.error])).toEqual([
      ['user', 'p', false],
      ['assistant', 'xAI 请求超时，请稍后重试', true],
      ['user', 'p', false],
      ['assistant', '', false],
    ]);
    expect(d.input().value).toBe('new text');
    expect(d.button('3:2').classList.contains('is-active')).toBe(true);
    await tick(520);
    expect(d.q('.is-retrying')).toBeNull();
  });

  it('reports a reference image that cannot be read as the answer of the request', async () => {
    const d = await mountDrawer({ props: { readImageDataUri: vi.fn(() => Promise.reject(new Error('文件不存在'))) } });
    await d.open(image(1));
    await d.type('p');
    await d.enter();
    expect(d.messages()[1]).toMatchObject({ text: '文件不存在', error: true });
    expect(d.handlers.editImage).not.toHaveBeenCalled();
  });

  it('without a key shows the notice and adds nothing; the prompt stays', async () => {
    const d = await mountDrawer({ props: { getXaiKeyStatus: vi.fn(() => Promise.resolve({ configured: false })) } });
    await d.open(image(1));
    await d.type('keep me');
    await d.enter();
    expect(d.handlers.getXaiKeyStatus).toHaveBeenCalledTimes(2);
    expect(d.messages()).toEqual([]);
    expect(d.notice()).toEqual({ text: '请先设置 xAI API Key', tone: 'error' });
    expect(d.input().value).toBe('keep me');
    expect(d.handlers.onError).not.toHaveBeenCalled();
  });

  it('reports a key check that fails before the request with the notice', async () => {
    const getXaiKeyStatus = vi.fn().mockResolvedValueOnce({ configured: false }).mockRejectedValueOnce(new Error('bus down'));
    const d = await mountDrawer({ props: { getXaiKeyStatus } });
    await d.open(image(1));
    await d.type('p');
    await d.enter();
    expect(d.notice()).toEqual({ text: 'bus down', tone: 'error' });
    expect(d.handlers.onError).toHaveBeenCalledWith(new Error('bus down'), '生成失败');
    expect(d.messages()).toEqual([]);
  });

  it('lands a reply that arrives after a close in the list, replacing only its placeholder', async () => {
    const edit = deferred();
    const d = await mountDrawer({ props: { editImage: vi.fn(() => edit.promise) } });
    await d.open(image(1));
    await d.type('p');
    await d.enter();
    act(() => d.drawer.current.close());
    await tick(CLOSE_RESET_MS);
    await act(async () => edit.resolve({ path: '/out/late.png' }));
    await tick();
    expect(d.messages().map((m) => m.images)).toEqual([[asset('/lib/1.jpg')], [asset('/out/late.png')]]);
  });
});

describe('composer images', () => {
  it('merges picks into the composer up to three, one card per path', async () => {
    const picks = [
      [{ path: '/lib/2.jpg', dataUri: 'data:image/jpeg;base64,AA' }],
      [
        { path: '/p/a.png', dataUri: 'data:image/png;base64,AA' },
        { path: '/p/b.png', dataUri: 'data:image/png;base64,BB' },
      ],
    ];
    const d = await mountDrawer({ props: { pickReferenceImages: vi.fn(() => Promise.resolve(picks.shift())) } });
    await d.open([image(1), image(2)]);
    fireEvent.click(d.q('.editor-icon-button'));
    await tick();
    expect(d.composer()).toEqual([asset('/lib/1.jpg'), 'data:image/jpeg;base64,AA']);
    fireEvent.click(d.q('.editor-icon-button'));
    await tick();
    expect(d.composer()).toEqual([asset('/lib/1.jpg'), 'data:image/jpeg;base64,AA', 'data:image/png;base64,AA']);
  });

  it('reports a failed pick', async () => {
    const d = await mountDrawer({ props: { pickReferenceImages: vi.fn(() => Promise.reject(new Error('no portal'))) } });
    await d.open(image(1));
    fireEvent.click(d.q('.editor-icon-button'));
    await tick();
    expect(d.handlers.onError).toHaveBeenCalledWith(new Error('no portal'), '添加参考图失败');
    expect(d.composer()).toEqual([asset('/lib/1.jpg')]);
  });

  it('toggles a message image into the composer on a right click and previews it on a click', async () => {
    const d = await mountDrawer();
    await d.open(image(1));
    await d.type('p');
    await d.enter();
    const result = d.q('.editor-message-assistant .editor-attachment-card');
    expect(fireEvent.contextMenu(result)).toBe(false);
    expect(d.composer()).toEqual([asset('/out/r2.png')]);
    fireEvent.contextMenu(result);
    expect(d.composer()).toEqual([asset('/out/r2.png'), asset('/out/r1.png')]);
    fireEvent.click(result);
    expect(d.handlers.onPreviewAttachment).toHaveBeenCalledWith(expect.objectContaining({ path: '/out/r1.png' }));
  });
});

describe('copy', () => {
  it('fills the prompt box even when the clipboard write fails', async () => {
    const writeText = vi.fn(() => Promise.reject(new Error('denied')));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const d = await mountDrawer({
      session: { sessionId: 's1', messages: [{ id: 'm1', role: 'user', content: 'old prompt', attachments: [{ path: '/a.png' }] }] },
    });
    await d.open(image(1));
    const button = d.q('[aria-label="复制"]');
    fireEvent.click(button);
    expect(button.classList.contains('is-copied')).toBe(true);
    await tick(20);
    expect(d.input().value).toBe('old prompt');
    expect(writeText).toHaveBeenCalledWith('old prompt');
    expect(d.handlers.onError).toHaveBeenCalledWith(new Error('denied'), '复制失败');
    await tick(1100);
    expect(button.classList.contains('is-copied')).toBe(false);
  });
});

describe('autosave', () => {
  it('saves once per pause after the load, never with the placeholder', async () => {
    const edit = deferred();
    const d = await mountDrawer({ props: { editImage: vi.fn(() => edit.promise) } });
    expect(d.saves()).toEqual([]);
    await tick(SAVE_DELAY_MS);
    expect(d.saves()).toEqual([{ sessionId: 's1', messages: [] }]);

    await d.open(image(1));
    await d.type('p');
    await d.enter();
    await tick(SAVE_DELAY_MS - 10);
    expect(d.saves()).toHaveLength(1);
    await tick(10);
    expect(d.saves()).toHaveLength(2);
    expect(d.saves()[1].messages.map((m) => m.role)).toEqual(['user']);

    await act(async () => edit.resolve({ path: '/out/a.png' }));
    await tick(SAVE_DELAY_MS);
    expect(d.saves()).toHaveLength(3);
    expect(d.saves()[2].messages.map((m) => m.role)).toEqual(['user', 'assistant']);
  });

  it('reports a failed save and saves again at the next change', async () => {
    const d = await mountDrawer({ answers: { save_editor_session: failure(new Error('disk full')) } });
    await tick(SAVE_DELAY_MS);
    expect(d.handlers.onError).toHaveBeenCalledWith(new Error('disk full'), '保存会话失败');
    d.bridge.setAnswer('save_editor_session', answer(null));
    await d.open(image(1));
    await d.type('p');
    await d.enter();
    await tick(SAVE_DELAY_MS);
    expect(d.saves().at(-1).messages.length).toBe(2);
  });

  it('is not started without a session id', async () => {
    const d = await mountDrawer({ session: { sessionId: '', messages: [] } });
    await tick(SAVE_DELAY_MS * 2);
    expect(d.saves()).toEqual([]);
  });
});

describe('prompt box height', () => {
  it.each([
    [40, '40px', 'hidden'],
    [PROMPT_MAX_HEIGHT_PX, `${PROMPT_MAX_HEIGHT_PX}px`, 'hidden'],
    [PROMPT_MAX_HEIGHT_PX + 1, `${PROMPT_MAX_HEIGHT_PX}px`, 'auto'],
  ])('content %i px high gives height %s and overflow %s, with the same maximum for the style sheet', async (content, height, overflow) => {
    vi.spyOn(HTMLTextAreaElement.prototype, 'scrollHeight', 'get').mockReturnValue(content);
    const d = await mountDrawer();
    await d.type('x');
    expect(d.input().style.height).toBe(height);
    expect(d.input().style.overflowY).toBe(overflow);
    expect(d.root().style.getPropertyValue('--editor-prompt-max-height')).toBe(`${PROMPT_MAX_HEIGHT_PX}px`);
  });
});

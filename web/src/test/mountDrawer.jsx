import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, beforeEach, vi } from 'vitest';
import { EditorDrawer } from '../editor/EditorDrawer.jsx';
import { answer, installBridge } from './standInBridge.js';

// The editor drawer mounted for the tests of its parts, on fake timers and a stand-in bridge.

export const image = (n) => ({ path: `/lib/${n}.jpg`, mediaType: 'image', width: 4, height: 3 });
export const video = (n) => ({ path: `/lib/${n}.webm`, mediaType: 'video', width: 16, height: 9 });
export const asset = (path) => `http://asset.test/${encodeURIComponent(path)}`;

export async function tick(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

// A drawer on a stand-in bridge for the session commands, with mocked properties. `session` is
// what load_editor_session answers; `answers` answers the session commands otherwise.
export async function mountDrawer({ session = { sessionId: 's1', messages: [] }, answers = {}, props = {} } = {}) {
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

// Runs each test of the file on fake timers (the drawer's timers and frames) and cleans up after it.
export function setUpDrawerTests() {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'Date'] });
  });

  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.restoreAllMocks();
    document.body.className = '';
  });
}

import { act, fireEvent } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { asset, image, mountDrawer, setUpDrawerTests, tick, video } from '../test/mountDrawer.jsx';
import { answer, held } from '../test/standInBridge.js';
import { CLOSE_RESET_MS } from './EditorDrawer.jsx';

setUpDrawerTests();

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

import { act, fireEvent } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { asset, image, mountDrawer, setUpDrawerTests, tick } from '../test/mountDrawer.jsx';
import { deferred } from '../test/standInBridge.js';
import { CLOSE_RESET_MS } from './EditorDrawer.jsx';
import { SAVE_DELAY_MS } from './useEditorSession.js';

// The image-edit request from the composer, through the drawer that uses it.
setUpDrawerTests();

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

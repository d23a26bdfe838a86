import { fireEvent } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { asset, image, mountDrawer, setUpDrawerTests, tick } from '../test/mountDrawer.jsx';

// What a message offers (copy, an image into the composer), through the drawer that uses it.
setUpDrawerTests();

describe('composer images', () => {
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

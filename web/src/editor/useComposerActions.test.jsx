import { act, fireEvent } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { asset, image, mountDrawer, setUpDrawerTests, tick } from '../test/mountDrawer.jsx';

// The composer's keys, send and image pick, through the drawer that uses them.
setUpDrawerTests();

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

describe('a request', () => {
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
});

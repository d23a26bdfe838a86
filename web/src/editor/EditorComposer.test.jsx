import { fireEvent } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { image, mountDrawer, setUpDrawerTests } from '../test/mountDrawer.jsx';
import { PROMPT_MAX_HEIGHT_PX } from './EditorComposer.jsx';

// The composer's option buttons and prompt box, in the drawer.
setUpDrawerTests();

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

import { act } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { image, mountDrawer, setUpDrawerTests, tick } from '../test/mountDrawer.jsx';
import { answer, deferred, failure } from '../test/standInBridge.js';
import { SAVE_DELAY_MS } from './useEditorSession.js';

// The stored conversation's autosave, through the drawer that uses it.
setUpDrawerTests();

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

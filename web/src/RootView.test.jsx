import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { answer, failure, installBridge } from './test/standInBridge.js';

vi.mock('./grid/WaterfallView.jsx', () => ({ WaterfallView: () => <p>grid</p> }));
vi.mock('./carousel/CarouselView.jsx', () => ({
  CarouselView: ({ desktop }) => <p>{desktop ? 'desktop' : 'carousel'}</p>,
}));
vi.mock('./settings/SettingsView.jsx', () => ({ SettingsView: () => <p>settings</p> }));

const { RootView } = await import('./RootView.jsx');

function open(search) {
  window.history.replaceState(null, '', `/index.html${search}`);
  return render(<RootView />);
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  window.history.replaceState(null, '', '/');
});

describe('RootView', () => {
  it.each([
    ['?view=settings', 'settings'],
    ['?view=desktop&theme=black', 'desktop'],
    ['?view=carousel&theme=white', 'carousel'],
    ['?view=zelvora&theme=black', 'grid'],
    ['?view=', 'grid'],
    ['', 'grid'],
    ['?view=Settings', 'grid'],
  ])('%j shows the %s view', (search, shown) => {
    installBridge();
    const { container } = open(search);
    expect(container.textContent).toBe(shown);
  });

  it.each(['?view=zelvora', '?view=carousel', '?view=settings'])(
    'in %j every Escape asks once to leave fullscreen',
    (search) => {
      const bridge = installBridge({ set_current_window_fullscreen: answer(null) });
      open(search);
      const event = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
      window.dispatchEvent(event);
      fireEvent.keyDown(window, { key: 'Escape' });
      fireEvent.keyDown(window, { key: 'Enter' });
      expect(event.defaultPrevented).toBe(true);
      expect(bridge.callsOf('set_current_window_fullscreen').map((c) => c.args)).toEqual([
        { fullscreen: false },
        { fullscreen: false },
      ]);
    },
  );

  it('ignores Escape in the desktop view', () => {
    const bridge = installBridge({ set_current_window_fullscreen: answer(null) });
    open('?view=desktop');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(bridge.calls).toEqual([]);
  });

  it('logs a failed request to leave fullscreen, even one that reads as a cancellation', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    installBridge({ set_current_window_fullscreen: failure('cancelled') });
    open('?view=zelvora');
    fireEvent.keyDown(window, { key: 'Escape' });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(errors).toHaveBeenCalledWith('Failed to exit fullscreen', 'cancelled');
  });
});

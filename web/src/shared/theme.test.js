import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { paintBackground, readStoredTheme, storeTheme } from './theme.js';

const html = readFileSync(join(import.meta.dirname, '../../index.html'), 'utf8');
const inlineScript = html.match(/<script>([\s\S]*?)<\/script>/)[1];

function storage(value, throws = false) {
  return {
    getItem: (key) => {
      if (throws) throw new Error('denied');
      return key === 'zelvora.theme' ? value : null;
    },
    setItem: () => {
      if (throws) throw new Error('denied');
    },
  };
}

// Runs the early paint of index.html against a stand-in window and reports the painted colour.
function earlyPaint(search, store) {
  const documentElement = { style: {} };
  const win = { location: { search }, localStorage: store };
  new Function('window', 'document', inlineScript)(win, { documentElement });
  return documentElement.style.background;
}

function withPage(search, store) {
  window.history.replaceState(null, '', `/index.html${search}`);
  vi.spyOn(window, 'localStorage', 'get').mockReturnValue(store);
}

afterEach(() => {
  vi.restoreAllMocks();
  window.history.replaceState(null, '', '/');
});

describe('theme before the preferences arrive', () => {
  // search, stored value, storage throws, early paint, readStoredTheme
  it.each([
    ['?view=zelvora&theme=black', null, false, '#1a1b1e', 'black'],
    ['?view=zelvora&theme=white', 'black', false, '#ffffff', 'white'],
    ['?view=zelvora', 'black', false, '#1a1b1e', 'black'],
    ['', 'black', false, '#1a1b1e', 'black'],
    ['?view=', 'black', false, '#1a1b1e', 'black'],
    ['?view=zelvora', 'white', false, '#ffffff', 'white'],
    ['?view=zelvora', 'Black', false, '#ffffff', 'white'],
    ['?view=zelvora', null, false, '#ffffff', 'white'],
    ['?view=zelvora&theme=purple', 'black', false, '#1a1b1e', 'black'],
    ['?view=zelvora', 'black', true, '#ffffff', 'white'],
    ['?view=zelvora&theme=black', null, true, '#1a1b1e', 'black'],
    ['?view=carousel&theme=black', 'black', false, undefined, 'black'],
    ['?view=settings', 'black', false, undefined, 'black'],
    ['?view=other', 'black', false, undefined, 'black'],
  ])('%j with %j stored (throws: %s) paints %j and reads %j', (search, stored, throws, painted, theme) => {
    expect(earlyPaint(search, storage(stored, throws))).toBe(painted);
    withPage(search, storage(stored, throws));
    expect(readStoredTheme()).toBe(theme);
  });
});

describe('storeTheme and paintBackground', () => {
  it('writes the key and ignores a failing storage', () => {
    storeTheme('black');
    expect(window.localStorage.getItem('zelvora.theme')).toBe('black');
    vi.spyOn(window, 'localStorage', 'get').mockReturnValue(storage(null, true));
    expect(() => storeTheme('white')).not.toThrow();
  });

  it('paints the document element and the body', () => {
    paintBackground('#1a1b1e');
    expect(document.documentElement.style.background).toBe('rgb(26, 27, 30)');
    expect(document.body.style.background).toBe('rgb(26, 27, 30)');
  });
});

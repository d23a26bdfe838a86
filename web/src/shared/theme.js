// Theme storage shared by the grid and the carousel: the theme the page last received from the
// grid preferences is kept in browser storage so the next start paints the right background
// before the preferences arrive.

export const THEME_STORAGE_KEY = 'zelvora.theme';

export const THEME_COLORS = Object.freeze({ black: '#1a1b1e', white: '#ffffff' });

// The background colour of a theme: black only for exactly "black".
export function themeColor(theme) {
  return theme === 'black' ? THEME_COLORS.black : THEME_COLORS.white;
}

function queryTheme() {
  try {
    const theme = new URLSearchParams(window.location.search).get('theme');
    return theme === 'black' || theme === 'white' ? theme : null;
  } catch {
    return null;
  }
}

// The theme to assume before the preferences arrive: the query's theme when it names one, else the
// stored one; white when nothing (or only something else) is stored or storage throws.
export function readStoredTheme() {
  const fromQuery = queryTheme();
  if (fromQuery) return fromQuery;
  try {
    return window.localStorage.getItem(THEME_STORAGE_KEY) === 'black' ? 'black' : 'white';
  } catch {
    return 'white';
  }
}

export function storeTheme(theme) {
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, theme);
  } catch {
    // Storage unavailable: the next start falls back to white.
  }
}

// Sets the inline background of the document element and the body; it wins over the style sheet.
export function paintBackground(color) {
  document.documentElement.style.background = color;
  if (document.body) document.body.style.background = color;
}

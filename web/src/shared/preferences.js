import { useEffect, useState } from 'react';
import { commands } from './commands.js';
import { logError } from './errors.js';
import { paintBackground, readStoredTheme, storeTheme, themeColor } from './theme.js';

// The theme hand-over of the grid and the carousel: paint the stored theme at once, ask for the
// grid preferences, then store and paint their theme. `preferences` stays null until they answer
// (and for good when the request fails).
export function useGridPreferences() {
  const [storedTheme] = useState(readStoredTheme);
  const [preferences, setPreferences] = useState(null);

  useEffect(() => {
    let alive = true;
    paintBackground(themeColor(storedTheme));
    commands.getZelvoraPreferences().then(
      (answer) => {
        if (!alive) return;
        storeTheme(answer?.theme);
        paintBackground(themeColor(answer?.theme));
        setPreferences(answer ?? {});
      },
      (error) => {
        if (alive) logError(error, 'Failed to load zelvora preferences');
      },
    );
    return () => {
      alive = false;
    };
  }, [storedTheme]);

  return { storedTheme, preferences };
}

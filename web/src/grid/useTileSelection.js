import { useCallback, useMemo } from 'react';
import { useStateRef } from '../shared/hooks.js';

export const SELECTION_LIMIT = 3;

// The images picked with Ctrl (or Cmd) for the editor: picking the last one of SELECTION_LIMIT
// opens the editor with them, on the next frame, and starts a new selection.
export function useTileSelection(openEditor) {
  const [selection, replaceSelection, selectionRef] = useStateRef([]);

  const toggleSelection = useCallback(
    (record) => {
      const current = selectionRef.current;
      const selected = current.some((entry) => entry.path === record.path);
      const next = selected
        ? current.filter((entry) => entry.path !== record.path)
        : [...current, record].slice(0, SELECTION_LIMIT);
      replaceSelection(next);
      if (!selected && next.length === SELECTION_LIMIT) {
        requestAnimationFrame(() => openEditor(next));
        replaceSelection([]);
      }
    },
    [openEditor, replaceSelection, selectionRef],
  );

  const selectedPaths = useMemo(() => new Set(selection.map((entry) => entry.path)), [selection]);
  return { selectedPaths, replaceSelection, toggleSelection };
}

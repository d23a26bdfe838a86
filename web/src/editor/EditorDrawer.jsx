import { useImperativeHandle } from 'react';

// Stand-in for the image editor drawer until it is built: it accepts the grid's requests and shows
// nothing. The handle matches what the grid relies on: open(items) -> Promise, close(), isOpen().
export function EditorDrawer({ ref }) {
  useImperativeHandle(
    ref,
    () => ({
      open: () => Promise.resolve(),
      close: () => {},
      isOpen: () => false,
    }),
    [],
  );
  return null;
}

import { useCallback, useEffect, useRef } from 'react';
import { commands } from '../shared/commands.js';
import { logError } from '../shared/errors.js';
import { useStateRef } from '../shared/hooks.js';

export const PAGE_SIZE = 50;
export const EMPTY_POLL_MS = 2000;

// The grid's items, read page by page from the library: the first page at once, the next one when
// asked, everything again on the reload event, and a poll while the library shows nothing.
export function useGridPaging() {
  const [items, replaceItems, itemsRef] = useStateRef([]);
  const [lastPage, markLastPage, lastPageRef] = useStateRef(false);

  // Handlers read these, so they always see the latest values rather than those of their render.
  const cursorRef = useRef(null);
  const loadingRef = useRef(false);

  const loadNextPage = useCallback(async () => {
    if (loadingRef.current || lastPageRef.current) return;
    loadingRef.current = true;
    try {
      const page = await commands.listImages({ cursor: cursorRef.current, limit: PAGE_SIZE });
      const received = Array.isArray(page?.items) ? page.items : [];
      replaceItems(itemsRef.current.concat(received));
      cursorRef.current = page?.nextCursor ?? null;
      if (cursorRef.current === null) markLastPage(true);
    } finally {
      loadingRef.current = false;
    }
  }, [replaceItems, markLastPage, itemsRef, lastPageRef]);

  const reloadFromStart = useCallback(() => {
    if (loadingRef.current) return Promise.resolve();
    cursorRef.current = null;
    markLastPage(false);
    if (itemsRef.current.length > 0) replaceItems([]);
    return loadNextPage();
  }, [loadNextPage, markLastPage, replaceItems, itemsRef]);

  const requestNextPage = useCallback(() => {
    loadNextPage().catch((error) => logError(error, 'Failed to load zelvora page'));
  }, [loadNextPage]);

  // First page at once, without waiting for the preferences; then the reload event and the poll
  // that notices a library that was empty (or a first page that failed).
  useEffect(() => {
    requestNextPage();
    const reload = () => {
      reloadFromStart().catch((error) => logError(error, 'Failed to reload zelvora page'));
    };
    const poll = setInterval(() => {
      if (itemsRef.current.length === 0) reload();
    }, EMPTY_POLL_MS);
    window.addEventListener('zelvora:reload', reload);
    return () => {
      clearInterval(poll);
      window.removeEventListener('zelvora:reload', reload);
    };
  }, [requestNextPage, reloadFromStart, itemsRef]);

  return { items, lastPage, requestNextPage };
}

import { useEffect, useRef } from 'react';
import { RENDER_MARGIN_PX } from './layout.js';

const SENTINEL_ROOT_MARGIN = `${RENDER_MARGIN_PX}px`;

// Whether the sentinel lies within the viewport enlarged by the sentinel's root margin.
function sentinelWithinMargin(element) {
  if (!element || element.hidden) return false;
  const rect = element.getBoundingClientRect();
  return rect.bottom >= -RENDER_MARGIN_PX && rect.top <= window.innerHeight + RENDER_MARGIN_PX;
}

// The element below the tiles that asks for the next page when it comes near the viewport; gives
// the ref to put on it.
export function usePagingSentinel({ ready, items, lastPage, requestNextPage }) {
  const sentinelRef = useRef(null);

  // The sentinel asks for the next page whenever it comes within the enlarged viewport.
  useEffect(() => {
    if (!ready || !sentinelRef.current) return undefined;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) requestNextPage();
      },
      { root: null, rootMargin: SENTINEL_ROOT_MARGIN },
    );
    observer.observe(sentinelRef.current);
    return () => observer.disconnect();
  }, [ready, requestNextPage]);

  // The observer only reports changes: when a page did not push the sentinel out of its margin
  // (a tall window, narrow columns), nothing would ask again. Ask here after each page.
  useEffect(() => {
    if (!ready || lastPage || items.length === 0) return;
    if (sentinelWithinMargin(sentinelRef.current)) requestNextPage();
  }, [ready, items, lastPage, requestNextPage]);

  return sentinelRef;
}

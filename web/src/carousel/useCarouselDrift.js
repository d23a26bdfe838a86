import { useCallback, useLayoutEffect, useRef } from 'react';
import {
  WHEEL_FACTOR,
  WHEEL_PAUSE_MS,
  driftSpeed,
  foldCarouselOffset,
  frameStep,
  normalizeWheelDelta,
  trackTransform,
} from './carouselLayout.js';

// The drift of the columns: each track's offset lives in a ref and its transform is written
// straight to the element on every animation frame, never through a render. A wheel over a
// column nudges it and pauses its drift for a moment (not in the desktop background form);
// nothing moves while the window is being resized. Gives the ref callbacks of the column and
// track elements.
export function useCarouselDrift({ columns, ready, desktopBackground, isResizing }) {
  const tracks = useRef([]);
  const columnEls = useRef([]);
  const offsets = useRef([]);
  const pauses = useRef([]);
  const resizing = useRef(isResizing);
  resizing.current = isResizing;
  const columnsRef = useRef(columns);
  columnsRef.current = columns;

  const advanceCarouselColumn = useCallback((i, column, delta) => {
    const current = offsets.current[i] ?? column.cycleHeight;
    const next = foldCarouselOffset(current + delta, column.cycleHeight);
    offsets.current[i] = next;
    const track = tracks.current[i];
    if (track) track.style.transform = trackTransform(next);
  }, []);

  const pauseCarouselColumn = useCallback((i) => {
    pauses.current[i] = performance.now() + WHEEL_PAUSE_MS;
  }, []);

  // Every rebuild restarts each moving column at the top of its second copy.
  useLayoutEffect(() => {
    if (!ready) return;
    offsets.current.length = columns.length;
    columns.forEach((column, i) => {
      if (column.cycleHeight <= 0) return;
      offsets.current[i] = column.cycleHeight;
      const track = tracks.current[i];
      if (track) track.style.transform = trackTransform(column.cycleHeight);
    });
  }, [columns, ready]);

  // The drift loop. It and the wheel listeners are set up in the same commit as the columns they
  // move.
  useLayoutEffect(() => {
    if (!ready) return undefined;
    let last = performance.now();
    let frame = requestAnimationFrame(function step(now) {
      const dt = frameStep(now, last);
      last = now;
      if (!resizing.current) {
        columns.forEach((column, i) => {
          if (column.cycleHeight <= 0) return;
          const until = pauses.current[i];
          if (until !== undefined && until > now) return;
          advanceCarouselColumn(i, column, driftSpeed(column.direction) * dt);
        });
      }
      frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [columns, ready, advanceCarouselColumn]);

  // Wheel nudges need a non-passive listener to cancel the page's own scrolling.
  useLayoutEffect(() => {
    if (!ready || desktopBackground) return undefined;
    const detach = [];
    columnEls.current.slice(0, columns.length).forEach((element, i) => {
      if (!element) return;
      const onWheel = (event) => {
        const column = columnsRef.current[i];
        if (!column || column.cycleHeight <= 0) return;
        event.preventDefault();
        advanceCarouselColumn(i, column, normalizeWheelDelta(event) * WHEEL_FACTOR);
        pauseCarouselColumn(i);
      };
      element.addEventListener('wheel', onWheel, { passive: false });
      detach.push(() => element.removeEventListener('wheel', onWheel));
    });
    return () => detach.forEach((undo) => undo());
  }, [columns, ready, desktopBackground, advanceCarouselColumn, pauseCarouselColumn]);

  const columnRef = (i) => (element) => {
    columnEls.current[i] = element;
  };
  const trackRef = (i, column) => (element) => {
    tracks.current[i] = element;
    const offset = offsets.current[i];
    if (element && offset !== undefined && column.cycleHeight > 0) {
      element.style.transform = trackTransform(offset);
    }
  };
  return { columnRef, trackRef };
}

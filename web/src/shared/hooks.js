import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';

// How long after the last resize event of a burst the new size is taken.
export const RESIZE_SETTLE_MS = 180;

function currentViewport() {
  return { scrollY: window.scrollY, width: window.innerWidth, height: window.innerHeight };
}

function currentSize() {
  return { width: window.innerWidth, height: window.innerHeight };
}

function sameRecord(a, b) {
  for (const key of Object.keys(a)) {
    if (a[key] !== b[key]) return false;
  }
  return true;
}

// Shared resize handling: `isResizing` goes true at the first event of a burst, the size is read
// once the burst has been quiet for RESIZE_SETTLE_MS, and an unchanged value keeps its old record.
function useSettledResize(read, setValue, setResizing, resizingRef) {
  useEffect(() => {
    let timer = null;
    const onResize = () => {
      if (!resizingRef.current) {
        resizingRef.current = true;
        setResizing(true);
      }
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        const next = read();
        setValue((prev) => {
          const merged = { ...prev, ...next };
          return sameRecord(merged, prev) ? prev : merged;
        });
        resizingRef.current = false;
        setResizing(false);
      }, RESIZE_SETTLE_MS);
    };
    window.addEventListener('resize', onResize, { passive: true });
    return () => {
      window.removeEventListener('resize', onResize);
      if (timer !== null) clearTimeout(timer);
    };
  }, [read, setValue, setResizing, resizingRef]);
}

export function useScrollViewport() {
  const [viewport, setViewport] = useState(currentViewport);
  const [isResizing, setResizing] = useState(false);
  const resizingRef = useRef(false);

  useEffect(() => {
    let frame = null;
    const onScroll = () => {
      if (frame !== null) return;
      frame = requestAnimationFrame(() => {
        frame = null;
        const scrollY = window.scrollY;
        setViewport((prev) => (prev.scrollY === scrollY ? prev : { ...prev, scrollY }));
      });
    };
    window.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      window.removeEventListener('scroll', onScroll);
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, []);

  useSettledResize(currentViewport, setViewport, setResizing, resizingRef);
  return { viewport, isResizing };
}

export function useWindowSize() {
  const [size, setSize] = useState(currentSize);
  const [isResizing, setResizing] = useState(false);
  const resizingRef = useRef(false);
  useSettledResize(currentSize, setSize, setResizing, resizingRef);
  return { size, isResizing };
}

// Puts a class on the document body while `active` holds, and takes it off again when it stops
// holding or the component goes away.
export function useBodyClass(name, active) {
  useEffect(() => {
    if (!active) return undefined;
    document.body.classList.add(name);
    return () => document.body.classList.remove(name);
  }, [name, active]);
}

// A state value together with a ref that always holds its latest value, for handlers and
// asynchronous steps that must not see the value of an older render. `set` takes the new value,
// or a function of the latest one; the ref changes at once, the state with the next render.
export function useStateRef(initial) {
  const [value, setValue] = useState(initial);
  const ref = useRef(value);
  const set = useCallback((next) => {
    const resolved = typeof next === 'function' ? next(ref.current) : next;
    ref.current = resolved;
    setValue(resolved);
  }, []);
  return [value, set, ref];
}

// A function that stays the same across renders and calls the latest `fn` given: for callbacks a
// component receives from its owner and uses in effects that must run once (a load at mount).
export function useLatestCallback(fn) {
  const latest = useRef(fn);
  useLayoutEffect(() => {
    latest.current = fn;
  });
  return useCallback((...args) => latest.current?.(...args), []);
}

import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useBodyClass, useScrollViewport, useStateRef, useWindowSize } from './hooks.js';

function setWindow(values) {
  for (const [key, value] of Object.entries(values)) {
    Object.defineProperty(window, key, { value, configurable: true, writable: true });
  }
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
  setWindow({ scrollY: 0, innerWidth: 1024, innerHeight: 768 });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('useScrollViewport', () => {
  it('publishes at most one scroll update per frame and none when nothing moved', () => {
    const { result } = renderHook(() => useScrollViewport());
    const first = result.current.viewport;
    expect(first).toEqual({ scrollY: 0, width: 1024, height: 768 });

    act(() => {
      setWindow({ scrollY: 100 });
      window.dispatchEvent(new Event('scroll'));
      setWindow({ scrollY: 250 });
      window.dispatchEvent(new Event('scroll'));
    });
    expect(result.current.viewport).toBe(first);
    act(() => vi.advanceTimersToNextFrame());
    expect(result.current.viewport).toEqual({ scrollY: 250, width: 1024, height: 768 });

    const scrolled = result.current.viewport;
    act(() => {
      window.dispatchEvent(new Event('scroll'));
      vi.advanceTimersToNextFrame();
    });
    expect(result.current.viewport).toBe(scrolled);
  });

  it('changes the size once, 180 ms after the last event of a resize burst', () => {
    const renders = [];
    const { result } = renderHook(() => {
      const value = useScrollViewport();
      renders.push(value);
      return value;
    });
    act(() => window.dispatchEvent(new Event('resize')));
    expect(result.current.isResizing).toBe(true);
    const rendersAtStart = renders.length;

    // A second of resize events, one every 50 ms, the window growing all the while.
    for (let t = 50; t <= 1000; t += 50) {
      act(() => {
        setWindow({ innerWidth: 1024 + t, innerHeight: 768 + t / 10 });
        window.dispatchEvent(new Event('resize'));
        vi.advanceTimersByTime(50);
      });
    }
    expect(renders.length).toBe(rendersAtStart);
    expect(result.current.viewport.width).toBe(1024);

    act(() => vi.advanceTimersByTime(129));
    expect(result.current.isResizing).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.isResizing).toBe(false);
    expect(result.current.viewport).toEqual({ scrollY: 0, width: 2024, height: 868 });
  });

  it('keeps the old record after a resize that changed nothing', () => {
    const { result } = renderHook(() => useScrollViewport());
    const before = result.current.viewport;
    act(() => {
      window.dispatchEvent(new Event('resize'));
      vi.advanceTimersByTime(180);
    });
    expect(result.current.viewport).toBe(before);
    expect(result.current.isResizing).toBe(false);
  });
});

describe('useWindowSize', () => {
  it('follows resizes only, after the burst settles', () => {
    const { result, unmount } = renderHook(() => useWindowSize());
    expect(result.current.size).toEqual({ width: 1024, height: 768 });
    act(() => {
      setWindow({ scrollY: 500 });
      window.dispatchEvent(new Event('scroll'));
      setWindow({ innerWidth: 800 });
      window.dispatchEvent(new Event('resize'));
    });
    expect(result.current).toEqual({ size: { width: 1024, height: 768 }, isResizing: true });
    act(() => vi.advanceTimersByTime(180));
    expect(result.current).toEqual({ size: { width: 800, height: 768 }, isResizing: false });

    // Nothing fires after the component has gone.
    act(() => window.dispatchEvent(new Event('resize')));
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('useBodyClass', () => {
  it('holds the class while active and takes it off when it stops or the component goes', () => {
    const { rerender, unmount } = renderHook(({ active }) => useBodyClass('previewing', active), {
      initialProps: { active: false },
    });
    expect(document.body.classList.contains('previewing')).toBe(false);
    rerender({ active: true });
    expect(document.body.classList.contains('previewing')).toBe(true);
    rerender({ active: false });
    expect(document.body.classList.contains('previewing')).toBe(false);
    rerender({ active: true });
    unmount();
    expect(document.body.classList.contains('previewing')).toBe(false);
  });
});

describe('useStateRef', () => {
  it('updates the ref at once and builds each change on the latest value', () => {
    const { result } = renderHook(() => useStateRef([]));
    const [, set, ref] = result.current;
    act(() => {
      set((list) => [...list, 'a']);
      expect(ref.current).toEqual(['a']);
      set((list) => [...list, 'b']);
    });
    expect(result.current[0]).toEqual(['a', 'b']);
    expect(result.current[2]).toBe(ref);
    expect(result.current[1]).toBe(set);
    act(() => set([]));
    expect(result.current[0]).toEqual([]);
    expect(ref.current).toEqual([]);
  });
});

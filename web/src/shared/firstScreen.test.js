import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetFirstScreenForTests, sayFirstScreenDrawn, sayFirstScreenDrawnAfterFirstImage } from './firstScreen.js';

describe('sayFirstScreenDrawn', () => {
  let drawn;
  beforeEach(() => {
    vi.useFakeTimers();
    resetFirstScreenForTests();
    drawn = vi.fn();
    window.__ZELVORA__ = { firstScreenDrawn: drawn };
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((fn) => setTimeout(fn, 16));
  });
  afterEach(() => {
    delete window.__ZELVORA__;
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it('tells the shell once, after the next frame', () => {
    sayFirstScreenDrawn();
    sayFirstScreenDrawn();
    expect(drawn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(20);
    expect(drawn).toHaveBeenCalledTimes(1);
    sayFirstScreenDrawn();
    vi.advanceTimersByTime(100);
    expect(drawn).toHaveBeenCalledTimes(1);
  });

  it('does nothing without a shell that listens', () => {
    window.__ZELVORA__ = {};
    expect(() => {
      sayFirstScreenDrawn();
      vi.advanceTimersByTime(100);
    }).not.toThrow();
  });

  it('waits for the first image to load and decode, or for the time given', async () => {
    sayFirstScreenDrawnAfterFirstImage(800);
    vi.advanceTimersByTime(100);
    expect(drawn).not.toHaveBeenCalled();
    const other = document.createElement('script');
    document.body.appendChild(other);
    other.dispatchEvent(new Event('load'));
    vi.advanceTimersByTime(20);
    expect(drawn).not.toHaveBeenCalled();
    const beside = document.createElement('img');
    beside.getBoundingClientRect = () => ({ top: 5000, bottom: 5200, left: 0, right: 200, width: 200, height: 200 });
    document.body.appendChild(beside);
    beside.dispatchEvent(new Event('error'));
    vi.advanceTimersByTime(20);
    expect(drawn).not.toHaveBeenCalled();
    beside.remove();
    const image = document.createElement('img');
    let decoded;
    image.decode = () => new Promise((resolve) => (decoded = resolve));
    document.body.appendChild(image);
    image.dispatchEvent(new Event('load'));
    vi.advanceTimersByTime(20);
    expect(drawn).not.toHaveBeenCalled();
    decoded();
    await Promise.resolve();
    vi.advanceTimersByTime(20);
    expect(drawn).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1000);
    expect(drawn).toHaveBeenCalledTimes(1);
    image.remove();
    other.remove();

    resetFirstScreenForTests();
    sayFirstScreenDrawnAfterFirstImage(800);
    vi.advanceTimersByTime(790);
    expect(drawn).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(30);
    expect(drawn).toHaveBeenCalledTimes(2);
  });
});

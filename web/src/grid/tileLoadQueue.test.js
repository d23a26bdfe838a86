import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  FAST_SCROLL_PX_PER_S,
  LOAD_HOLD_MS,
  MAX_TILE_LOADS,
  SCROLL_WINDOW_MS,
  createTileLoadQueue,
} from './tileLoadQueue.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const VIEW = 800;

// A queue on the fake clock with the viewport at `top`, and a way to add tiles by their box.
function setup(top = 0) {
  const queue = createTileLoadQueue({ now: () => Date.now() });
  queue.setViewport(top, VIEW);
  const started = [];
  const tickets = {};
  const add = (name, tileTop, height = 200) => {
    tickets[name] = queue.enqueue({ top: tileTop, bottom: tileTop + height, start: () => started.push(name) });
    return tickets[name];
  };
  return { queue, started, tickets, add };
}

describe('the tile load queue', () => {
  it('runs at most six loads, and a finished or failed one lets the next start', () => {
    const { queue, started, tickets, add } = setup();
    for (let i = 0; i < 8; i += 1) add(`t${i}`, i * 10);
    expect(started).toEqual(['t0', 't1', 't2', 't3', 't4', 't5']);
    expect(queue.stats()).toEqual({ loading: MAX_TILE_LOADS, waiting: 2 });
    tickets.t2.finish();
    tickets.t2.finish(); // a second report changes nothing
    expect(started).toEqual(['t0', 't1', 't2', 't3', 't4', 't5', 't6']);
    expect(queue.stats()).toEqual({ loading: MAX_TILE_LOADS, waiting: 1 });
  });

  it('starts the tiles on screen first, then the nearest, and none far from the screen', () => {
    const { started, tickets, add } = setup(2000);
    add('far below', 2000 + VIEW + VIEW / 2 + 1);
    add('just below', 2000 + VIEW + 100);
    add('far above', 1000);
    add('just above', 1700, 200); // ends 100 px above the screen
    for (let i = 0; i < 6; i += 1) add(`on screen ${i}`, 2000 + i * 100);
    // The first four were queued before the screen's tiles, but wait for them.
    expect(started).toEqual(['just below', 'just above', 'on screen 0', 'on screen 1', 'on screen 2', 'on screen 3']);
    for (const name of [...started]) tickets[name].finish();
    expect(started.slice(6)).toEqual(['on screen 4', 'on screen 5']);
    expect(started).not.toContain('far below');
    expect(started).not.toContain('far above');
  });

  it('keeps a tile far from the screen waiting until the screen or a new layout brings it near', () => {
    const { queue, started, add } = setup(0);
    add('near', 300).finish();
    const moved = add('moved', 5000);
    add('scrolled to', 9000);
    add('beside it', 8800 + VIEW + 100);
    expect(started).toEqual(['near']);
    moved.move(400, 600); // a new layout put it on screen
    expect(started).toEqual(['near', 'moved']);
    // A jump is a fast move: the screen's tile starts, the one beside it waits for the rest.
    queue.setViewport(8800, VIEW);
    expect(started).toEqual(['near', 'moved', 'scrolled to']);
    vi.advanceTimersByTime(SCROLL_WINDOW_MS);
    expect(started).toEqual(['near', 'moved', 'scrolled to', 'beside it']);
  });

  it.each([
    ['a quick scroll, 300 px every 300 ms', 300, 300, ['on screen 0', 'on screen 1']],
    ['a slow scroll, 50 px every 200 ms', 50, 200, ['on screen 0', 'on screen 1', 'on screen 2', 'just below']],
  ])('during %s, the loads that start', (_, step, every, during) => {
    const { queue, started, add } = setup(0);
    let top = 0;
    for (let i = 0; i < 6; i += 1) {
      vi.advanceTimersByTime(every);
      top += step;
      queue.setViewport(top, VIEW);
    }
    for (let i = 0; i < 3; i += 1) add(`on screen ${i}`, top + i * 100);
    add('just below', top + VIEW + 100);
    expect(started).toEqual(during);
    // Once the scroll has stopped for the window's length, the rest starts.
    vi.advanceTimersByTime(SCROLL_WINDOW_MS);
    expect(started).toEqual(['on screen 0', 'on screen 1', 'on screen 2', 'just below']);
  });

  it('treats a scroll as fast above the speed limit', () => {
    const perWindow = (FAST_SCROLL_PX_PER_S * SCROLL_WINDOW_MS) / 1000;
    for (const [pixels, waits] of [
      [perWindow, false],
      [perWindow + 1, true],
    ]) {
      const { queue, started, add } = setup(0);
      queue.setViewport(pixels, VIEW);
      add('beside the screen', pixels + VIEW + 10);
      expect(started.length === 0).toBe(waits);
    }
  });

  it('never starts a tile that left before its turn; one that left while loading keeps its place', () => {
    const { queue, started, tickets, add } = setup(0);
    for (let i = 0; i < 7; i += 1) add(`t${i}`, i * 10);
    tickets.t6.leave();
    tickets.t0.leave(); // started: its request goes on in the engine
    expect(queue.stats()).toEqual({ loading: 6, waiting: 0 });
    add('t7', 0);
    expect(started).not.toContain('t7');
    tickets.t0.finish(); // the element of the gone tile reports the end of its load
    expect(started).toContain('t7');
    expect(started).not.toContain('t6');
  });

  it('gives a load that never reports back its place after a while', () => {
    const { queue, started, add } = setup(0);
    for (let i = 0; i < 7; i += 1) add(`t${i}`, i * 10);
    vi.advanceTimersByTime(LOAD_HOLD_MS - 1);
    expect(started).not.toContain('t6');
    vi.advanceTimersByTime(1);
    expect(started).toContain('t6');
    expect(queue.stats().loading).toBe(1);
  });

  it('forgets its tiles and timers when closed, and works again afterwards', () => {
    const { queue, started, add } = setup(0);
    for (let i = 0; i < 7; i += 1) add(`t${i}`, i * 10);
    queue.close();
    expect(queue.stats()).toEqual({ loading: 0, waiting: 0 });
    expect(vi.getTimerCount()).toBe(0);
    add('again', 0);
    expect(started.at(-1)).toBe('again');
  });
});

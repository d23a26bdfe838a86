// The order in which the grid's tile images start loading.
//
// The engine cannot take a tile image's request back: a request stays in its queue, and is sent
// and answered, after its image element has lost its source or left the document. So a fast
// scroll through thousands of tiles that lets every tile load leaves the screen's own tiles
// behind the requests of tiles scrolled past long ago, each of which costs the asset server a
// read and a decode. The queue below starts a load only when it is worth it:
//   * at most MAX_TILE_LOADS at a time: the engine keeps six connections to one host, so more
//     would only wait in its queue, where a request can no longer be dropped;
//   * while the page scrolls fast (more than FAST_SCROLL_PX_PER_S over the last SCROLL_WINDOW_MS),
//     at most FAST_SCROLL_LOADS, for tiles on screen only: most tiles passing by are gone before
//     their images come, but a server that keeps up still draws the screen on the way (on a quiet
//     machine the tiles at the top were drawn at the arrival there, 2.6 s later with no loads at
//     all during the scroll), and one that does not holds at most these few for gone tiles;
//   * only for tiles on screen or within NEAR_VIEWPORTS of a viewport height of it, nearest
//     first, so the tiles on screen come before those just beside it.
// A load holds its place until its image element reports load or error (it does so even when it
// has left the document), or for at most LOAD_HOLD_MS, after which a lost report can no longer
// stall the queue. The hold is long: on a busy machine a tile's answer took up to 18 s, and a
// place given back before the answer lets one more request in behind it.

export const MAX_TILE_LOADS = 6;
export const FAST_SCROLL_PX_PER_S = 500;
export const FAST_SCROLL_LOADS = 2;
export const SCROLL_WINDOW_MS = 500;
export const NEAR_VIEWPORTS = 0.5;
export const LOAD_HOLD_MS = 60000;

function defaultClock() {
  return typeof performance !== 'undefined' ? performance.now() : Date.now();
}

export function createTileLoadQueue({
  maxLoads = MAX_TILE_LOADS,
  now = defaultClock,
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (id) => clearTimeout(id),
} = {}) {
  const pending = new Set();
  const running = new Set();
  let loading = 0;
  let view = null; // { top, height }
  const moves = []; // [time, pixels] of the viewport's recent moves
  let wakeTimer = null;

  function recentMovement(at) {
    while (moves.length && moves[0][0] <= at - SCROLL_WINDOW_MS) moves.shift();
    let pixels = 0;
    for (const [, dy] of moves) pixels += dy;
    return pixels;
  }

  function wakeLater(ms) {
    if (wakeTimer !== null) return;
    wakeTimer = setTimer(() => {
      wakeTimer = null;
      pump();
    }, Math.max(1, Math.ceil(ms)));
  }

  // Distance in CSS pixels from the screen to a tile, 0 when it is on screen.
  function distance(entry) {
    if (!view) return 0;
    const bottom = view.top + view.height;
    if (entry.bottom < view.top) return view.top - entry.bottom;
    if (entry.top > bottom) return entry.top - bottom;
    return 0;
  }

  function pump() {
    if (loading >= maxLoads || pending.size === 0) return;
    const at = now();
    const fast = recentMovement(at) > (FAST_SCROLL_PX_PER_S * SCROLL_WINDOW_MS) / 1000;
    if (fast) wakeLater(moves[0][0] + SCROLL_WINDOW_MS - at);
    const limit = fast ? Math.min(FAST_SCROLL_LOADS, maxLoads) : maxLoads;
    const near = fast ? 0 : view ? NEAR_VIEWPORTS * view.height : Infinity;
    while (loading < limit) {
      let best = null;
      let bestDistance = Infinity;
      for (const entry of pending) {
        const d = distance(entry);
        if (d <= near && d < bestDistance) {
          best = entry;
          bestDistance = d;
        }
      }
      if (!best) return;
      pending.delete(best);
      grant(best);
    }
  }

  function release(entry) {
    if (entry.state !== 'loading') return;
    entry.state = 'done';
    if (entry.holdTimer !== null) clearTimer(entry.holdTimer);
    entry.holdTimer = null;
    running.delete(entry);
    loading -= 1;
    pump();
  }

  function grant(entry) {
    entry.state = 'loading';
    running.add(entry);
    loading += 1;
    entry.holdTimer = setTimer(() => {
      entry.holdTimer = null;
      release(entry);
    }, LOAD_HOLD_MS);
    entry.start();
  }

  return {
    // A tile's image that wants to load: `start` is called once its turn comes. The ticket moves
    // the tile (a new layout), reports the load finished (load or error), or leaves the queue
    // (the tile unmounted or asks for another source); a load already started keeps its place
    // until it finishes.
    enqueue({ top, bottom, start }) {
      const entry = { top, bottom, start, state: 'pending', holdTimer: null };
      pending.add(entry);
      pump();
      return {
        move(nextTop, nextBottom) {
          entry.top = nextTop;
          entry.bottom = nextBottom;
          if (entry.state === 'pending') pump();
        },
        finish() {
          release(entry);
        },
        leave() {
          if (entry.state === 'pending') {
            entry.state = 'done';
            pending.delete(entry);
          }
        },
      };
    },
    // The viewport in the grid's coordinates, on every scroll frame and resize.
    setViewport(top, height) {
      if (view && view.top !== top) {
        moves.push([now(), Math.abs(top - view.top)]);
      }
      view = { top, height };
      pump();
    },
    // Counts for tests and the bench: loads running and tiles waiting.
    stats() {
      return { loading, waiting: pending.size };
    },
    // Forgets the waiting tiles and the timers (the view goes away).
    close() {
      if (wakeTimer !== null) clearTimer(wakeTimer);
      wakeTimer = null;
      pending.clear();
      for (const entry of running) {
        entry.state = 'done';
        if (entry.holdTimer !== null) clearTimer(entry.holdTimer);
        entry.holdTimer = null;
      }
      running.clear();
      loading = 0;
    },
  };
}

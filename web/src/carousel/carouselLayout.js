// Column building and motion arithmetic of the carousel. Pure functions: the view owns the
// elements and the per-column state.

import { columnCount, columnWidth, gridMetrics, tileHeight } from '../shared/grid.js';

export const RANDOM_IMAGE_LIMIT = 360;
export const BASE_SPEED_PX_PER_S = 22;
export const UP_SPEED_FACTOR = 0.88;
export const DOWN_SPEED_FACTOR = 1.12;
export const MAX_FRAME_STEP_S = 0.05;
export const WHEEL_FACTOR = 0.65;
export const MAX_WHEEL_DELTA_PX = 120;
export const WHEEL_LINE_PX = 16;
export const WHEEL_PAUSE_MS = 1400;
export const CYCLE_COPIES = 3;

// Gap, column count and column width of the carousel for a window width. Without a gap the
// columns take whole pixels, rounded up, and the last one overflows the window (clipped).
export function carouselGeometry(preferences, width) {
  const { gap, minColumnWidth } = gridMetrics(preferences);
  const count = columnCount(width, gap, minColumnWidth);
  const colWidth = gap === 0 ? Math.max(1, Math.ceil(width / count)) : columnWidth(width, gap, minColumnWidth);
  return { gap, count, width: colWidth };
}

function stackHeight(records, w, g) {
  let height = 0;
  for (const record of records) height += tileHeight(record, w) + g;
  return height;
}

// Extends the records dealt to column i until one copy of the column is taller than the fill
// target or the record cap is reached. Nothing dealt is ever removed.
export function fillCarouselColumn(dealt, items, i, n, w, g, H) {
  const N = items.length;
  if (N === 0) return [];
  const list = dealt.length > 0 ? dealt.slice() : [items[i % N]];
  const target = Math.max(1.35 * H, H + w);
  const cap = Math.max(6 * N, 6 * n, 12);
  const step = Math.max(1, n);
  let height = stackHeight(list, w, g);
  let k = i;
  while (height < target && list.length < cap) {
    const record = items[k % N];
    list.push(record);
    height += tileHeight(record, w) + g;
    k += step;
  }
  return list;
}

// Deals the items to n columns, each to the currently shortest one (lowest index on ties), then
// fills every column to its target.
export function buildCarouselColumns(items, n, w, g, H) {
  const dealt = Array.from({ length: n }, () => []);
  const running = new Array(n).fill(0);
  for (const item of items) {
    let pick = 0;
    for (let c = 1; c < n; c += 1) {
      if (running[c] < running[pick]) pick = c;
    }
    dealt[pick].push(item);
    running[pick] += tileHeight(item, w) + g;
  }
  return dealt.map((list, i) => {
    const records = fillCarouselColumn(list, items, i, n, w, g, H);
    const heights = records.map((record) => tileHeight(record, w));
    let cycleHeight = 0;
    for (const h of heights) cycleHeight += h + g;
    return { records, heights, cycleHeight, direction: i % 2 === 0 ? 1 : -1 };
  });
}

// Folds an offset into the open interval (0, 2c), so the visible part of a track always starts
// within its first two copies. A non-positive cycle gives 0. An offset that is not a finite
// number (a broken wheel delta, say) restarts at the top of the second copy instead of looping
// for ever, and offsets far outside the interval are brought near it by an exact remainder
// first, so that the stepping below ends after at most one step.
export function foldCarouselOffset(v, c) {
  if (!(c > 0)) return 0;
  if (!Number.isFinite(c)) return 0;
  if (!Number.isFinite(v)) return c;
  let value = v;
  if (value >= 4 * c || value <= -2 * c) value = (value % c) + c;
  while (value >= 2 * c) value -= c;
  while (value <= 0) value += c;
  return value;
}

// The signed drift speed of a column in px/s of offset: +1 columns gain offset (images move up),
// -1 columns lose it (images move down).
export function driftSpeed(direction) {
  return direction > 0 ? BASE_SPEED_PX_PER_S * UP_SPEED_FACTOR : -BASE_SPEED_PX_PER_S * DOWN_SPEED_FACTOR;
}

// Seconds of motion a frame may advance: the time since the last frame, never negative and never
// more than MAX_FRAME_STEP_S, so a stalled page does not make the columns jump.
export function frameStep(now, last) {
  return Math.min(MAX_FRAME_STEP_S, Math.max(0, (now - last) / 1000));
}

// The wheel movement of an event in CSS px, limited to ±MAX_WHEEL_DELTA_PX.
export function normalizeWheelDelta(event, viewportHeight = window.innerHeight) {
  const deltaY = Number(event?.deltaY) || 0;
  let delta = deltaY;
  if (event?.deltaMode === 1) delta = deltaY * WHEEL_LINE_PX;
  else if (event?.deltaMode === 2) delta = deltaY * viewportHeight;
  return Math.sign(delta) * Math.min(Math.abs(delta), MAX_WHEEL_DELTA_PX);
}

export function trackTransform(offset) {
  return `translate3d(0, ${-offset}px, 0)`;
}

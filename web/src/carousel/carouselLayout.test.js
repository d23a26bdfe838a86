import { describe, expect, it } from 'vitest';
import {
  buildCarouselColumns,
  carouselGeometry,
  driftSpeed,
  fillCarouselColumn,
  foldCarouselOffset,
  frameStep,
  normalizeWheelDelta,
} from './carouselLayout.js';

// Square records make a tile as tall as it is wide; `tall` is three times as tall.
const square = (name) => ({ path: name, displayPath: name, width: 10, height: 10 });
const tall = (name) => ({ path: name, displayPath: name, width: 10, height: 30 });
const names = (records) => records.map((record) => record.path);

describe('carouselGeometry', () => {
  it.each([
    ['1000 px, no gap, 280', { hasGap: false, minColumnWidth: 280 }, 1000, { gap: 0, count: 3, width: 334 }],
    ['1000 px, gap, 280', { hasGap: true, minColumnWidth: 280 }, 1000, { gap: 12, count: 3, width: (976 - 24) / 3 }],
    ['preferences not yet known', null, 1000, { gap: 0, count: 3, width: 334 }],
    ['width 0 is treated as 280', { hasGap: false, minColumnWidth: 0 }, 1200, { gap: 0, count: 4, width: 300 }],
    ['width below the range', { hasGap: false, minColumnWidth: 20 }, 1000, { gap: 0, count: 10, width: 100 }],
    ['narrow window with gap', { hasGap: true, minColumnWidth: 280 }, 50, { gap: 12, count: 1, width: 26 }],
    ['whole pixels rounded up', { hasGap: false, minColumnWidth: 300 }, 1001, { gap: 0, count: 3, width: 334 }],
  ])('%s', (_, preferences, windowWidth, expected) => {
    expect(carouselGeometry(preferences, windowWidth)).toEqual(expected);
  });
});

describe('buildCarouselColumns', () => {
  it('gives n empty, still columns when there are no records', () => {
    const columns = buildCarouselColumns([], 3, 100, 0, 800);
    expect(columns).toEqual([
      { records: [], heights: [], cycleHeight: 0, direction: 1 },
      { records: [], heights: [], cycleHeight: 0, direction: -1 },
      { records: [], heights: [], cycleHeight: 0, direction: 1 },
    ]);
  });

  it('deals each record to the shortest column, the lowest index on ties', () => {
    // H = 0 makes the fill target the column width, which every dealt list already reaches.
    const items = [square('a'), tall('b'), square('c'), square('d'), square('e'), square('f')];
    const columns = buildCarouselColumns(items, 2, 100, 12, 0);
    // a→0 (112), b→1 (312), c→0 (224), d→0 (336), e→1 (424), f→0 (448)
    expect(columns.map((column) => names(column.records))).toEqual([
      ['a', 'c', 'd', 'f'],
      ['b', 'e'],
    ]);
    expect(columns.map((column) => column.heights)).toEqual([
      [100, 100, 100, 100],
      [300, 100],
    ]);
    expect(columns.map((column) => column.cycleHeight)).toEqual([448, 424]);
    expect(columns.map((column) => column.direction)).toEqual([1, -1]);
  });

  it('places the first n records one per column in column order', () => {
    const items = [tall('a'), square('b'), square('c'), square('d')];
    const columns = buildCarouselColumns(items, 4, 100, 0, 0);
    expect(columns.map((column) => names(column.records))).toEqual([['a'], ['b'], ['c'], ['d']]);
  });

  it('repeats a single record in every column up to the fill target', () => {
    // target = max(1.35 × 200, 200 + 100) = 300: three tiles of 100
    const columns = buildCarouselColumns([square('a')], 3, 100, 0, 200);
    expect(columns.map((column) => names(column.records))).toEqual([
      ['a', 'a', 'a'],
      ['a', 'a', 'a'],
      ['a', 'a', 'a'],
    ]);
    expect(columns.map((column) => column.cycleHeight)).toEqual([300, 300, 300]);
  });

  it('stops repeating a single record at the cap max(6, 18, 12) = 18', () => {
    const columns = buildCarouselColumns([square('a')], 3, 100, 0, 100000);
    expect(columns.map((column) => column.records.length)).toEqual([18, 18, 18]);
  });
});

describe('fillCarouselColumn', () => {
  const a = square('a');
  const b = square('b');
  // H = 300, w = 100: target = max(405, 400) = 405, so five tiles of 100.
  it.each([
    ['no items', [], [], 0, 3, []],
    ['a column dealt a record starts with it and steps by n', [a], [a, b], 0, 3, ['a', 'a', 'b', 'a', 'b']],
    ['the second column steps from its own index', [b], [a, b], 1, 3, ['b', 'b', 'a', 'b', 'a']],
    ['a column beyond the items is seeded with items[i mod N]', [], [a, b], 2, 3, ['a', 'a', 'b', 'a', 'b']],
    [
      'a dealt list at the target is left as it is',
      [a, b, a, b, a, b],
      [a, b],
      0,
      3,
      ['a', 'b', 'a', 'b', 'a', 'b'],
    ],
  ])('%s', (_, dealt, items, i, n, expected) => {
    expect(names(fillCarouselColumn(dealt, items, i, n, 100, 0, 300))).toEqual(expected);
  });

  it('counts the gap in the column height', () => {
    // target 405 with g = 50: tiles of 150 each, so three reach it.
    expect(fillCarouselColumn([], [a], 0, 1, 100, 50, 300)).toHaveLength(3);
  });

  it('does not change the dealt list it was given', () => {
    const dealt = [a];
    fillCarouselColumn(dealt, [a, b], 0, 2, 100, 0, 300);
    expect(dealt).toEqual([a]);
  });
});

describe('foldCarouselOffset', () => {
  it.each([
    ['no cycle', 50, 0, 0],
    ['negative cycle', 50, -10, 0],
    ['inside the interval', 150, 100, 150],
    ['just above zero', 0.5, 100, 0.5],
    ['exactly 2c', 200, 100, 100],
    ['exactly zero', 0, 100, 100],
    ['one cycle below zero', -100, 100, 100],
    ['slightly negative', -0.25, 100, 99.75],
    ['past 2c', 230.5, 100, 130.5],
    ['several cycles up', 550, 100, 150],
    ['several cycles down', -350, 100, 50],
    ['far above', 1e20 + 50, 100, 100 + ((1e20 + 50) % 100)],
    ['NaN restarts at the cycle', Number.NaN, 100, 100],
    ['+Infinity restarts at the cycle', Number.POSITIVE_INFINITY, 100, 100],
    ['-Infinity restarts at the cycle', Number.NEGATIVE_INFINITY, 100, 100],
    ['NaN cycle', 50, Number.NaN, 0],
    ['infinite cycle', 50, Number.POSITIVE_INFINITY, 0],
  ])('%s: fold(%s, %s) = %s', (_, v, c, expected) => {
    expect(foldCarouselOffset(v, c)).toBe(expected);
  });

  it('always lands strictly between 0 and 2c', () => {
    const c = 437.5;
    for (let v = -5000; v <= 5000; v += 61.25) {
      const folded = foldCarouselOffset(v, c);
      expect(folded).toBeGreaterThan(0);
      expect(folded).toBeLessThan(2 * c);
    }
  });
});

describe('motion per frame', () => {
  it('moves even columns up at 19.36 px/s and odd ones down at 24.64 px/s', () => {
    expect(driftSpeed(1)).toBeCloseTo(19.36, 10);
    expect(driftSpeed(-1)).toBeCloseTo(-24.64, 10);
  });

  it.each([
    ['a normal frame', 1016, 1000, 0.016],
    ['a frame 2 s late is cut to 0.05 s', 3000, 1000, 0.05],
    ['a clock that goes back gives nothing', 900, 1000, 0],
  ])('%s', (_, now, last, expected) => {
    expect(frameStep(now, last)).toBeCloseTo(expected, 10);
  });

  it('a frame 2 s after the previous moves the columns by 0.968 px and 1.232 px', () => {
    const dt = frameStep(2000, 0);
    expect(driftSpeed(1) * dt).toBeCloseTo(0.968, 10);
    expect(driftSpeed(-1) * dt).toBeCloseTo(-1.232, 10);
  });
});

describe('normalizeWheelDelta', () => {
  it.each([
    ['pixels', { deltaMode: 0, deltaY: 40 }, 40],
    ['pixels, capped', { deltaMode: 0, deltaY: 500 }, 120],
    ['pixels, negative capped', { deltaMode: 0, deltaY: -500 }, -120],
    ['lines', { deltaMode: 1, deltaY: 3 }, 48],
    ['lines, negative', { deltaMode: 1, deltaY: -2 }, -32],
    ['lines, capped', { deltaMode: 1, deltaY: 10 }, 120],
    ['pages use the window height', { deltaMode: 2, deltaY: 0.1 }, 80],
    ['pages, capped', { deltaMode: 2, deltaY: -1 }, -120],
    ['no movement', { deltaMode: 0, deltaY: 0 }, 0],
  ])('%s', (_, event, expected) => {
    expect(normalizeWheelDelta(event, 800)).toBeCloseTo(expected, 10);
  });

  it('turns three lines into 31.2 px of column movement and caps a pixel wheel at 78 px', () => {
    expect(normalizeWheelDelta({ deltaMode: 1, deltaY: 3 }, 800) * 0.65).toBeCloseTo(31.2, 10);
    expect(normalizeWheelDelta({ deltaMode: 0, deltaY: 500 }, 800) * 0.65).toBeCloseTo(78, 10);
  });
});

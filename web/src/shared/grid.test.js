import { describe, expect, it } from 'vitest';
import { columnCount, columnWidth, gridMetrics, tileHeight } from './grid.js';

describe('gridMetrics', () => {
  it.each([
    [{ hasGap: true, minColumnWidth: 300 }, { gap: 12, minColumnWidth: 300 }],
    [{ hasGap: false, minColumnWidth: 300 }, { gap: 0, minColumnWidth: 300 }],
    [{ hasGap: 'true', minColumnWidth: 300 }, { gap: 0, minColumnWidth: 300 }],
    [{ minColumnWidth: 0 }, { gap: 0, minColumnWidth: 280 }],
    [{}, { gap: 0, minColumnWidth: 280 }],
    [null, { gap: 0, minColumnWidth: 280 }],
    [{ minColumnWidth: 50 }, { gap: 0, minColumnWidth: 100 }],
    [{ minColumnWidth: 900 }, { gap: 0, minColumnWidth: 600 }],
  ])('%j -> %j', (preferences, expected) => {
    expect(gridMetrics(preferences)).toEqual(expected);
  });
});

describe('column geometry', () => {
  it.each([
    // width, gap, min, count, column width
    [1000, 12, 280, 3, 976 / 3 - 8],
    [1000, 0, 280, 3, 1000 / 3],
    [50, 12, 280, 1, 26],
    [0, 0, 280, 1, 1],
    [0, 12, 280, 1, 1],
    [279, 0, 280, 1, 279],
    [560, 0, 280, 2, 280],
    [559, 0, 280, 1, 559],
    [2560, 0, 100, 25, 102.4],
    [2560, 12, 100, 22, (2536 - 12 * 21) / 22],
  ])('width %d gap %d min %d: %d columns of %d', (width, gap, min, count, w) => {
    expect(columnCount(width, gap, min)).toBe(count);
    expect(columnWidth(width, gap, min)).toBeCloseTo(w, 9);
  });

  it('a window narrower than the minimum gives one column as wide as the window less the gaps', () => {
    expect(columnCount(200, 12, 280)).toBe(1);
    expect(columnWidth(200, 12, 280)).toBe(176);
  });
});

describe('tileHeight', () => {
  it.each([
    [{ width: 0, height: 0 }, 300, 300],
    [{}, 300, 300],
    [{ width: 4000, height: 1 }, 300, 1],
    [{ width: 1920, height: 1080 }, 320, 180],
    [{ width: 4, height: 1 }, 2, 1], // 0.5 rounds up
    [{ width: 4, height: 3 }, 2, 2], // 1.5 rounds up
    [{ width: 3, height: 1 }, 4, 1], // 1.333 rounds down
    [{ width: 100, height: 200 }, 150.5, 301],
    [{ width: 0, height: 50 }, 2, 100],
  ])('%j at width %d is %d high', (record, width, expected) => {
    expect(tileHeight(record, width)).toBe(expected);
  });
});

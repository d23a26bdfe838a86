import { describe, expect, it } from 'vitest';
import { layoutWaterfall, renderWindow, waterfallHeight } from './layout.js';

const square = { width: 100, height: 100 };
const wide = { width: 200, height: 100 };

function columnsOf(boxes) {
  const columns = new Map();
  for (const box of boxes) columns.set(box.column, { left: box.left, width: box.width });
  return [...columns.entries()].sort((a, b) => a[0] - b[0]).map(([, c]) => c);
}

// Deterministic pseudo-random records with varied aspect ratios.
function records(count, seed = 7) {
  let state = seed;
  const next = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
  return Array.from({ length: count }, (_, i) => ({
    path: `/lib/${i}.jpg`,
    width: 200 + Math.floor(next() * 3800),
    height: 200 + Math.floor(next() * 3800),
  }));
}

describe('layoutWaterfall', () => {
  it('places into the shortest column, ties going to the lowest index', () => {
    const boxes = layoutWaterfall([square, wide, wide, square, wide], 600, 0, 280);
    expect(boxes.map(({ column, top, height }) => [column, top, height])).toEqual([
      [0, 0, 300],
      [1, 0, 150],
      [1, 150, 150],
      [0, 300, 300], // both columns at 300: the left one
      [1, 300, 150],
    ]);
    expect(boxes[3].bottom).toBe(600);
  });

  it.each([
    [900, 0, 17 * 300, (i) => (i % 3) * 300, (i) => Math.floor(i / 3) * 300],
    [936, 12, 12 + 17 * 308, (i) => 12 + (i % 3) * 308, (i) => 12 + Math.floor(i / 3) * 308],
  ])('51 square items at width %d with gap %d fill 17 rows of 3', (width, gap, height, left, top) => {
    const items = Array.from({ length: 51 }, () => square);
    const boxes = layoutWaterfall(items, width, gap, 280);
    expect(boxes).toHaveLength(51);
    boxes.forEach((box, i) => {
      expect(box.left).toBeCloseTo(left(i), 9);
      expect(box.top).toBeCloseTo(top(i), 9);
    });
    expect(waterfallHeight(boxes, gap)).toBeCloseTo(height, 9);
  });

  it.each([
    [1000, 280],
    [1001, 280],
    [997, 150],
    [2560, 100],
    [1366, 333],
    [333, 100],
  ])('without gap at width %d (min %d) columns meet on whole pixels and cover the width', (width, min) => {
    const boxes = layoutWaterfall(records(200), width, 0, min);
    const columns = columnsOf(boxes);
    expect(columns[0].left).toBe(0);
    columns.forEach((column, c) => {
      expect(Number.isInteger(column.left)).toBe(true);
      expect(Number.isInteger(column.width)).toBe(true);
      if (c > 0) expect(column.left).toBe(columns[c - 1].left + columns[c - 1].width);
    });
    const last = columns[columns.length - 1];
    expect(last.left + last.width).toBe(width);
  });

  it('with gap the columns begin at 12 px, lie 12 px apart and start 12 px below the top', () => {
    const boxes = layoutWaterfall(records(100), 1000, 12, 280);
    const columns = columnsOf(boxes);
    expect(columns).toHaveLength(3);
    expect(columns[0].left).toBe(12);
    for (let c = 1; c < columns.length; c += 1) {
      expect(columns[c].left - (columns[c - 1].left + columns[c - 1].width)).toBeCloseTo(12, 9);
    }
    expect(columns[0].width).toBeCloseTo(976 / 3 - 8, 9);
    for (let c = 0; c < 3; c += 1) expect(boxes.find((b) => b.column === c).top).toBe(12);
    // The next tile in a column starts one gap below the one before.
    const firstColumn = boxes.filter((b) => b.column === 0);
    expect(firstColumn[1].top).toBeCloseTo(firstColumn[0].bottom + 12, 9);
  });

  it('a window narrower than the minimum column width gives one full-width column', () => {
    const boxes = layoutWaterfall([square, wide], 200, 12, 280);
    expect(boxes.map((b) => [b.column, b.left, b.width])).toEqual([
      [0, 12, 176],
      [0, 12, 176],
    ]);
  });

  it('tops never decrease along the list', () => {
    for (const [width, gap, min] of [
      [2560, 0, 100],
      [1280, 12, 280],
      [800, 0, 600],
    ]) {
      const boxes = layoutWaterfall(records(3000, width), width, gap, min);
      const drops = boxes.filter((box, i) => i > 0 && box.top < boxes[i - 1].top);
      expect(drops).toEqual([]);
    }
  });

  it('an empty list has no boxes and a section one gap high', () => {
    expect(layoutWaterfall([], 1000, 12, 280)).toEqual([]);
    expect(waterfallHeight([], 12)).toBe(12);
    expect(waterfallHeight([], 0)).toBe(0);
  });
});

describe('renderWindow', () => {
  // One column of 100 px tiles from 0 to 10,000, plus a tall tile in a second column.
  const boxes = [];
  for (let i = 0; i < 100; i += 1) boxes.push({ top: i * 100, bottom: i * 100 + 100 });

  it.each([
    // scrollY, viewport height, first index, last index
    [0, 800, 0, 20], // band 0..2000: the tile starting at 2000 touches the edge
    [5000, 800, 37, 70], // band 3800..7000
    [1000, 800, 0, 30], // band clamps at 0
    [9500, 800, 82, 99],
    [20000, 800, null, null],
  ])('scrollY %d, height %d', (scrollY, height, first, last) => {
    const visible = renderWindow(boxes, scrollY, height);
    if (first === null) {
      expect(visible).toEqual([]);
    } else {
      expect(visible[0]).toBe(first);
      expect(visible[visible.length - 1]).toBe(last);
      expect(visible).toHaveLength(last - first + 1);
    }
  });

  it('keeps a tall box that began above the band and still reaches into it', () => {
    const mixed = [
      { top: 0, bottom: 6000 },
      { top: 0, bottom: 100 },
      { top: 100, bottom: 200 },
      { top: 6000, bottom: 6100 },
      { top: 9000, bottom: 9100 },
    ];
    expect(renderWindow(mixed, 5000, 800)).toEqual([0, 3]);
  });

  it('stays bounded by the band for 20,000 items wherever the viewport is', () => {
    const items = records(20000, 3);
    const layout = layoutWaterfall(items, 2560, 0, 100);
    const total = waterfallHeight(layout, 0);
    for (const scrollY of [0, total / 3, total / 2, total - 1440]) {
      const visible = renderWindow(layout, scrollY, 1440);
      expect(visible.length).toBeGreaterThan(0);
      for (const index of visible) {
        expect(layout[index].bottom).toBeGreaterThanOrEqual(Math.max(0, scrollY - 1200));
        expect(layout[index].top).toBeLessThanOrEqual(scrollY + 1440 + 1200);
      }
      expect(visible.length).toBeLessThan(2000);
    }
  });
});

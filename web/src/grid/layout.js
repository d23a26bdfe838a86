import { columnCount, columnWidth, tileHeight } from '../shared/grid.js';

// How far above and below the viewport tiles stay in the document.
export const RENDER_MARGIN_PX = 1200;

// Places every item in the shortest column (the leftmost among equals). Without a gap, edges are
// rounded so neighbouring tiles meet on whole pixels; with a gap, fractions are kept.
export function layoutWaterfall(items, width, gap, minColumnWidth) {
  const n = columnCount(width, gap, minColumnWidth);
  const w = columnWidth(width, gap, minColumnWidth);
  const heights = new Float64Array(n).fill(gap);
  const boxes = new Array(items.length);
  for (let i = 0; i < items.length; i += 1) {
    let column = 0;
    let top = heights[0];
    for (let c = 1; c < n; c += 1) {
      if (heights[c] < top) {
        top = heights[c];
        column = c;
      }
    }
    const x = gap + column * (w + gap);
    let left = x;
    let tileWidth = w;
    if (gap === 0) {
      left = Math.round(x);
      tileWidth = Math.max(1, Math.round(x + w) - left);
    }
    const height = tileHeight(items[i], tileWidth);
    const bottom = top + height;
    heights[column] = bottom + gap;
    boxes[i] = { column, left, top, width: tileWidth, height, bottom };
  }
  return boxes;
}

// The height of the grid section: the lowest tile edge plus one gap, or one gap when empty.
export function waterfallHeight(boxes, gap) {
  let height = gap;
  for (const box of boxes) {
    if (box.bottom + gap > height) height = box.bottom + gap;
  }
  return height;
}

// Indices of the boxes within RENDER_MARGIN_PX above and below the viewport. Tops never decrease
// along the list, so the walk stops at the first box below the band.
export function renderWindow(boxes, scrollY, viewportHeight, margin = RENDER_MARGIN_PX) {
  const above = Math.max(0, scrollY - margin);
  const below = scrollY + viewportHeight + margin;
  const visible = [];
  for (let i = 0; i < boxes.length; i += 1) {
    const box = boxes[i];
    if (box.top > below) break;
    if (box.bottom < above) continue;
    visible.push(i);
  }
  return visible;
}

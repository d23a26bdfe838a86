// Column geometry shared by the grid and the carousel.

export const GAP_PX = 12;
export const DEFAULT_MIN_COLUMN_WIDTH = 280;

// The gap and the minimum column width that a set of grid preferences stands for.
export function gridMetrics(preferences) {
  const gap = preferences?.hasGap === true ? GAP_PX : 0;
  const requested = Number(preferences?.minColumnWidth) || DEFAULT_MIN_COLUMN_WIDTH;
  const minColumnWidth = Math.min(600, Math.max(100, requested));
  return { gap, minColumnWidth };
}

function innerWidth(width, gap) {
  return Math.max(1, width - 2 * gap);
}

export function columnCount(width, gap, minColumnWidth) {
  const inner = innerWidth(width, gap);
  return Math.max(1, Math.floor((inner + gap) / (minColumnWidth + gap)));
}

export function columnWidth(width, gap, minColumnWidth) {
  const inner = innerWidth(width, gap);
  const n = columnCount(width, gap, minColumnWidth);
  return Math.max(1, (inner - gap * (n - 1)) / n);
}

function side(value) {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? Math.max(1, n) : 1;
}

// Whole-pixel height of a tile of the given width showing the record at its own aspect ratio.
export function tileHeight(record, width) {
  const rh = side(record?.height);
  const rw = side(record?.width);
  return Math.max(1, Math.round((width * rh) / rw));
}

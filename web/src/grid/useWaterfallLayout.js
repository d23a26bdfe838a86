import { useMemo, useRef } from 'react';
import { gridMetrics } from '../shared/grid.js';
import { layoutWaterfall, renderWindow, waterfallHeight } from './layout.js';

function sameIndices(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) {
    if (a[i] !== b[i]) return false;
  }
  return true;
}

// The band's tiles are rendered in blocks of BLOCK_SIZE consecutive items, so that when the band
// moves, React renders only the blocks at its edges and skips every block whose tiles stay.
const BLOCK_SIZE = 50;

// The band's indices split by block, as a map from block number to its indices. A block whose
// indices did not change keeps its previous array, so its memoized render is skipped.
function splitIntoBlocks(visible, previous) {
  const blocks = new Map();
  let start = 0;
  while (start < visible.length) {
    const block = Math.floor(visible[start] / BLOCK_SIZE);
    let end = start + 1;
    while (end < visible.length && Math.floor(visible[end] / BLOCK_SIZE) === block) end += 1;
    const indices = visible.slice(start, end);
    const before = previous.get(block);
    blocks.set(block, before && sameIndices(before, indices) ? before : indices);
    start = end;
  }
  return blocks;
}

// Where every tile goes for the window's width and the grid preferences, how tall the grid is,
// and which tiles the render band holds at the scroll position, split by block.
export function useWaterfallLayout(items, viewport, preferences) {
  const { gap, minColumnWidth } = gridMetrics(preferences);
  const boxes = useMemo(
    () => layoutWaterfall(items, viewport.width, gap, minColumnWidth),
    [items, viewport.width, gap, minColumnWidth],
  );
  const sectionHeight = useMemo(() => waterfallHeight(boxes, gap), [boxes, gap]);
  // Most scroll frames leave the band's tiles as they were; keep the same list then, so the tiles
  // are not rendered again.
  const visibleRef = useRef([]);
  const visible = useMemo(() => {
    const next = renderWindow(boxes, viewport.scrollY, viewport.height);
    const prev = visibleRef.current;
    return sameIndices(prev, next) ? prev : next;
  }, [boxes, viewport.scrollY, viewport.height]);
  visibleRef.current = visible;
  const blocksRef = useRef(new Map());
  const blocks = useMemo(() => splitIntoBlocks(visible, blocksRef.current), [visible]);
  blocksRef.current = blocks;
  return { boxes, sectionHeight, blocks };
}

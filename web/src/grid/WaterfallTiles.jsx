import { memo } from 'react';
import { joinClasses } from '../shared/format.js';
import { IconSet } from '../shared/icons.jsx';
import { TileMedia } from '../shared/media.jsx';
import { VideoTile } from './VideoTile.jsx';

const SelectionMark = IconSet.PuzzlePiece;

const Tile = memo(function Tile({
  record,
  left,
  top,
  width,
  height,
  selected,
  onTileClick,
  onTileContextMenu,
  onPlay,
  onRemove,
  loads,
}) {
  return (
    <button
      type="button"
      className={joinClasses('image-tile', selected && 'is-selected')}
      style={{ width: `${width}px`, height: `${height}px`, transform: `translate3d(${left}px, ${top}px, 0)` }}
      onClick={(event) => onTileClick(event, record)}
      onContextMenu={(event) => onTileContextMenu(event, record)}
    >
      {record.mediaType === 'video' ? (
        <VideoTile record={record} onPlay={onPlay} onRemove={onRemove} />
      ) : (
        <TileMedia record={record} width={width} loads={loads} top={top} height={height} />
      )}
      {selected ? (
        <span className="image-tile-badge image-tile-selection-mark">
          <SelectionMark />
        </span>
      ) : null}
    </button>
  );
});

// One block's tiles, as direct children of the grid section (a fragment adds no element).
const TileBlock = memo(function TileBlock({
  indices,
  items,
  boxes,
  selectedPaths,
  onTileClick,
  onTileContextMenu,
  onPlay,
  onRemove,
  loads,
}) {
  return indices.map((index) => {
    const record = items[index];
    const box = boxes[index];
    return (
      <Tile
        key={record.path}
        record={record}
        left={box.left}
        top={box.top}
        width={box.width}
        height={box.height}
        selected={selectedPaths.has(record.path)}
        onTileClick={onTileClick}
        onTileContextMenu={onTileContextMenu}
        onPlay={onPlay}
        onRemove={onRemove}
        loads={loads}
      />
    );
  });
});

// The band's tiles, block by block.
export function WaterfallTiles({
  blocks,
  items,
  boxes,
  selectedPaths,
  onTileClick,
  onTileContextMenu,
  videos,
  loads,
}) {
  const tiles = [];
  for (const [block, indices] of blocks) {
    tiles.push(
      <TileBlock
        key={block}
        indices={indices}
        items={items}
        boxes={boxes}
        selectedPaths={selectedPaths}
        onTileClick={onTileClick}
        onTileContextMenu={onTileContextMenu}
        onPlay={videos.playVideo}
        onRemove={videos.stopVideo}
        loads={loads}
      />,
    );
  }
  return tiles;
}

import { useState } from 'react';
import { toTileAssetUrl } from './bridge.js';
import { joinClasses } from './format.js';

export function MediaPlaceholder({ path }) {
  return (
    <span className="media-placeholder" aria-hidden="true" title={path}>
      <span className="media-placeholder-title">加载失败</span>
    </span>
  );
}

function displayPathOf(record) {
  return record?.displayPath || record?.path || '';
}

// A library image in a tile: the thumbnail (display path) first, the file itself when that fails,
// and the placeholder when the file fails too. Given the tile's CSS `width`, the image is asked
// for scaled to the pixels the tile covers.
export function TileMedia({ record, width }) {
  const displayPath = displayPathOf(record);
  const path = record?.path ?? '';
  const [state, setState] = useState({ key: `${displayPath}\n${path}`, source: displayPath, failed: false });
  const key = `${displayPath}\n${path}`;
  const current = state.key === key ? state : { key, source: displayPath, failed: false };
  if (current !== state) setState(current);

  const onLoad = () => {
    setState((prev) => (prev.key === key && prev.failed ? { ...prev, failed: false } : prev));
  };
  const onError = () => {
    setState((prev) => {
      if (prev.key !== key) return prev;
      if (prev.source === displayPath && displayPath !== path) {
        return { ...prev, source: path, failed: false };
      }
      return prev.failed ? prev : { ...prev, failed: true };
    });
  };

  return (
    <>
      <img
        className={joinClasses('tile-media', current.failed && 'is-error')}
        src={toTileAssetUrl(current.source, width)}
        alt=""
        loading="lazy"
        decoding="async"
        draggable={false}
        onLoad={onLoad}
        onError={onError}
      />
      {current.failed ? <MediaPlaceholder path={path} /> : null}
    </>
  );
}

// The image of a full-window preview, shared by the grid and the carousel.
export function PreviewImage({ src, path }) {
  const [failure, setFailure] = useState({ src, failed: false });
  const failed = failure.src === src && failure.failed;
  return (
    <>
      <img
        id="preview-image"
        className={joinClasses('preview-media', failed && 'is-error')}
        src={src}
        alt=""
        draggable={false}
        onLoad={() => setFailure({ src, failed: false })}
        onError={() => setFailure({ src, failed: true })}
      />
      {failed ? <MediaPlaceholder path={path || src} /> : null}
    </>
  );
}

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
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

// With a load queue (the grid's, see grid/tileLoadQueue.js), the image gets its source only when
// the queue starts it (until then the source waits in "data-src"), and reports back when it has loaded or failed, also after it left the
// document; without one (true), it loads at once.
function useQueuedSource(loads, url, top, bottom, imageRef) {
  const [started, setStarted] = useState(null);
  const ticketRef = useRef(null);
  // Whether the granted source reached the element, so that a request is out in the engine.
  const sentRef = useRef(false);
  const boxRef = useRef({ top, bottom });
  boxRef.current = { top, bottom };

  useEffect(() => {
    if (!loads) return undefined;
    const box = boxRef.current;
    sentRef.current = false;
    const ticket = loads.enqueue({ top: box.top, bottom: box.bottom, start: () => setStarted(url) });
    ticketRef.current = ticket;
    return () => {
      ticketRef.current = null;
      // A turn that came but never reached the element (the tile went first) has no request to
      // wait for: its place is given back at once instead of after the queue's hold time.
      if (!sentRef.current) ticket.finish();
      ticket.leave();
    };
  }, [loads, url]);

  useEffect(() => {
    ticketRef.current?.move(top, bottom);
  }, [top, bottom]);

  const granted = !loads || started === url;
  // Listens on the element itself, not through React, and keeps listening after the tile
  // unmounts: the request goes on in the engine, and its place in the queue is given back only
  // when it ends.
  useLayoutEffect(() => {
    if (!loads || started !== url) return;
    const image = imageRef.current;
    const ticket = ticketRef.current;
    if (!image || !ticket) return;
    sentRef.current = true;
    const finish = () => {
      image.removeEventListener('load', finish);
      image.removeEventListener('error', finish);
      ticket.finish();
    };
    if (image.complete && image.naturalWidth > 0) {
      ticket.finish();
      return;
    }
    image.addEventListener('load', finish);
    image.addEventListener('error', finish);
  }, [loads, url, started, imageRef]);
  return granted;
}

// A library image in a tile: the thumbnail (display path) first, the file itself when that fails,
// and the placeholder when the file fails too. Given the tile's CSS `width`, the image is asked
// for scaled to the pixels the tile covers. Given `loads`, a load queue, and the tile's `top` and
// `height` in the grid, it waits for its turn before it asks at all.
export function TileMedia({ record, width, loads = null, top = 0, height = 0 }) {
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

  const url = toTileAssetUrl(current.source, width);
  const imageRef = useRef(null);
  const granted = useQueuedSource(loads, url, top, top + height, imageRef);

  return (
    <>
      <img
        ref={imageRef}
        className={joinClasses('tile-media', current.failed && 'is-error')}
        src={granted ? url : undefined}
        data-src={granted ? undefined : url}
        alt=""
        // A queue decides itself when the image loads; the engine's lazy loading on top of it
        // would hold a granted source back until the tile nears the viewport, and a tile that
        // left the document before that never reports, keeping its place for the queue's whole
        // hold (after a reload of the grid, the screen stayed empty for a minute).
        loading={loads ? 'eager' : 'lazy'}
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

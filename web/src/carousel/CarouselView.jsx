import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { toAssetUrl } from '../shared/bridge.js';
import { commands } from '../shared/commands.js';
import { logError } from '../shared/errors.js';
import { joinClasses } from '../shared/format.js';
import { useBodyClass, useWindowSize } from '../shared/hooks.js';
import { PreviewImage, TileMedia } from '../shared/media.jsx';
import { useGridPreferences } from '../shared/preferences.js';
import {
  CYCLE_COPIES,
  RANDOM_IMAGE_LIMIT,
  WHEEL_FACTOR,
  WHEEL_PAUSE_MS,
  buildCarouselColumns,
  carouselGeometry,
  driftSpeed,
  foldCarouselOffset,
  frameStep,
  normalizeWheelDelta,
  trackTransform,
} from './carouselLayout.js';
import './carousel.css';

const CYCLES = Array.from({ length: CYCLE_COPIES }, (_, copy) => copy);

export function CarouselPreview({ preview, onClose }) {
  if (!preview) return null;
  return (
    <div className="preview image-preview" onClick={onClose}>
      <figure>
        <PreviewImage src={preview.src} path={preview.path} />
      </figure>
    </div>
  );
}

// Random library images in drifting columns. In its desktop-background form the view takes no
// input at all: no wheel, click, key, drag or context-menu handling and no preview. The root view
// asks for that form with `desktop`; `desktopBackground` names the same switch.
export function CarouselView({ desktop = false, desktopBackground = desktop }) {
  useBodyClass('carouseling', true);
  useBodyClass('desktop-backgrounding', desktopBackground);

  const { storedTheme, preferences } = useGridPreferences();
  const [items, setItems] = useState([]);
  const [preview, setPreview] = useState(null);
  const { size, isResizing } = useWindowSize();

  const tracks = useRef([]);
  const columnEls = useRef([]);
  const offsets = useRef([]);
  const pauses = useRef([]);
  const resizing = useRef(isResizing);
  resizing.current = isResizing;

  const loadCarouselImages = useCallback(async () => {
    const answer = await commands.listRandomImages({ limit: RANDOM_IMAGE_LIMIT });
    setItems(Array.isArray(answer) ? answer : []);
  }, []);

  useEffect(() => {
    loadCarouselImages().catch((error) => logError(error, 'Failed to load carousel images'));
    const onReload = () => {
      loadCarouselImages().catch((error) => logError(error, 'Failed to reload carousel images'));
    };
    window.addEventListener('zelvora:reload', onReload);
    return () => window.removeEventListener('zelvora:reload', onReload);
  }, [loadCarouselImages]);

  useBodyClass('previewing', !desktopBackground && preview !== null);

  useEffect(() => {
    if (desktopBackground) return undefined;
    const onKeyDown = (event) => {
      if (event.key === 'Escape') setPreview(null);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [desktopBackground]);

  const ready = preferences !== null;
  const { gap, count, width } = carouselGeometry(preferences, size.width);
  const height = size.height;
  const columns = useMemo(
    () => buildCarouselColumns(items, count, width, gap, height),
    [items, count, width, gap, height],
  );
  const columnsRef = useRef(columns);
  columnsRef.current = columns;

  const advanceCarouselColumn = useCallback((i, column, delta) => {
    const current = offsets.current[i] ?? column.cycleHeight;
    const next = foldCarouselOffset(current + delta, column.cycleHeight);
    offsets.current[i] = next;
    const track = tracks.current[i];
    if (track) track.style.transform = trackTransform(next);
  }, []);

  const pauseCarouselColumn = useCallback((i) => {
    pauses.current[i] = performance.now() + WHEEL_PAUSE_MS;
  }, []);

  // Every rebuild restarts each moving column at the top of its second copy.
  useLayoutEffect(() => {
    if (!ready) return;
    offsets.current.length = columns.length;
    columns.forEach((column, i) => {
      if (column.cycleHeight <= 0) return;
      offsets.current[i] = column.cycleHeight;
      const track = tracks.current[i];
      if (track) track.style.transform = trackTransform(column.cycleHeight);
    });
  }, [columns, ready]);

  // The drift loop: transforms go straight to the tracks, never through a render. It and the wheel
  // listeners are set up in the same commit as the columns they move.
  useLayoutEffect(() => {
    if (!ready) return undefined;
    let last = performance.now();
    let frame = requestAnimationFrame(function step(now) {
      const dt = frameStep(now, last);
      last = now;
      if (!resizing.current) {
        columns.forEach((column, i) => {
          if (column.cycleHeight <= 0) return;
          const until = pauses.current[i];
          if (until !== undefined && until > now) return;
          advanceCarouselColumn(i, column, driftSpeed(column.direction) * dt);
        });
      }
      frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [columns, ready, advanceCarouselColumn]);

  // Wheel nudges need a non-passive listener to cancel the page's own scrolling.
  useLayoutEffect(() => {
    if (!ready || desktopBackground) return undefined;
    const detach = [];
    columnEls.current.slice(0, columns.length).forEach((element, i) => {
      if (!element) return;
      const onWheel = (event) => {
        const column = columnsRef.current[i];
        if (!column || column.cycleHeight <= 0) return;
        event.preventDefault();
        advanceCarouselColumn(i, column, normalizeWheelDelta(event) * WHEEL_FACTOR);
        pauseCarouselColumn(i);
      };
      element.addEventListener('wheel', onWheel, { passive: false });
      detach.push(() => element.removeEventListener('wheel', onWheel));
    });
    return () => detach.forEach((undo) => undo());
  }, [columns, ready, desktopBackground, advanceCarouselColumn, pauseCarouselColumn]);

  const shellClass = joinClasses('zelvora-shell', 'carousel-shell', desktopBackground && 'desktop-background-shell');

  if (!ready) {
    return <main className={joinClasses(shellClass, `theme-${storedTheme}`)} />;
  }

  const openPreview = (record) => {
    setPreview({ type: 'image', src: toAssetUrl(record.path), path: record.path });
  };
  const cancel = (event) => event.preventDefault();
  const Tile = desktopBackground ? 'div' : 'button';

  return (
    <main
      className={joinClasses(
        shellClass,
        preferences.hasGap ? 'zelvora-gap' : 'zelvora-flush',
        isResizing && 'is-window-resizing',
        preferences.theme === 'black' ? 'theme-black' : 'theme-white',
      )}
      style={{ '--carousel-gap': `${gap}px` }}
      onDragStart={desktopBackground ? undefined : cancel}
      onContextMenu={desktopBackground ? undefined : cancel}
    >
      <section className="carousel-columns">
        {columns.map((column, i) => (
          <div
            key={i}
            className="carousel-column"
            style={{ width: `${width}px` }}
            ref={(element) => {
              columnEls.current[i] = element;
            }}
          >
            <div
              className="carousel-track"
              ref={(element) => {
                tracks.current[i] = element;
                const offset = offsets.current[i];
                if (element && offset !== undefined && column.cycleHeight > 0) {
                  element.style.transform = trackTransform(offset);
                }
              }}
            >
              {CYCLES.map((copy) => (
                <div key={copy} className="carousel-cycle">
                  {column.records.map((record, j) => (
                    <Tile
                      key={j}
                      {...(desktopBackground ? {} : { type: 'button', onClick: () => openPreview(record) })}
                      className="image-tile carousel-tile"
                      style={{ width: `${width}px`, height: `${column.heights[j] || 1}px` }}
                    >
                      <TileMedia record={record} width={width} />
                    </Tile>
                  ))}
                </div>
              ))}
            </div>
          </div>
        ))}
      </section>
      {desktopBackground ? null : <CarouselPreview preview={preview} onClose={() => setPreview(null)} />}
    </main>
  );
}

import { useEffect, useMemo } from 'react';
import { sayFirstScreenDrawn, sayFirstScreenDrawnAfterFirstImage } from '../shared/firstScreen.js';
import { joinClasses } from '../shared/format.js';
import { useBodyClass, useWindowSize } from '../shared/hooks.js';
import { PreviewImage, TileMedia } from '../shared/media.jsx';
import { useGridPreferences } from '../shared/preferences.js';
import { CYCLE_COPIES, buildCarouselColumns, carouselGeometry } from './carouselLayout.js';
import { useCarouselDrift } from './useCarouselDrift.js';
import { useCarouselImages } from './useCarouselImages.js';
import { useCarouselPreview } from './useCarouselPreview.js';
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

// The carousel's first screen is its images alone: its window comes on screen with the first of
// them, or after this long without one.
const FIRST_IMAGE_WAIT_MS = 700;

// Random library images in drifting columns. In its desktop-background form the view takes no
// input at all: no wheel, click, key, drag or context-menu handling and no preview. The root view
// asks for that form with `desktop`.
export function CarouselView({ desktop = false }) {
  useBodyClass('carouseling', true);
  useBodyClass('desktop-backgrounding', desktop);

  const { storedTheme, preferences } = useGridPreferences();
  const { items, answered } = useCarouselImages();
  const { preview, openPreview, closePreview } = useCarouselPreview(desktop);
  const { size, isResizing } = useWindowSize();

  const ready = preferences !== null;
  const hasItems = items.length > 0;
  useEffect(() => {
    if (!ready || !answered) return;
    if (hasItems) sayFirstScreenDrawnAfterFirstImage(FIRST_IMAGE_WAIT_MS);
    else sayFirstScreenDrawn();
  }, [ready, answered, hasItems]);
  const { gap, count, width } = carouselGeometry(preferences, size.width);
  const height = size.height;
  const columns = useMemo(
    () => buildCarouselColumns(items, count, width, gap, height),
    [items, count, width, gap, height],
  );
  const { columnRef, trackRef } = useCarouselDrift({ columns, ready, desktopBackground: desktop, isResizing });

  const shellClass = joinClasses('zelvora-shell', 'carousel-shell', desktop && 'desktop-background-shell');

  if (!ready) {
    return <main className={joinClasses(shellClass, `theme-${storedTheme}`)} />;
  }

  const cancel = (event) => event.preventDefault();
  const Tile = desktop ? 'div' : 'button';

  return (
    <main
      className={joinClasses(
        shellClass,
        preferences.hasGap ? 'zelvora-gap' : 'zelvora-flush',
        isResizing && 'is-window-resizing',
        preferences.theme === 'black' ? 'theme-black' : 'theme-white',
      )}
      style={{ '--carousel-gap': `${gap}px` }}
      onDragStart={desktop ? undefined : cancel}
      onContextMenu={desktop ? undefined : cancel}
    >
      <section className="carousel-columns">
        {columns.map((column, i) => (
          <div
            key={i}
            className="carousel-column"
            style={{ width: `${width}px` }}
            ref={columnRef(i)}
          >
            <div
              className="carousel-track"
              ref={trackRef(i, column)}
            >
              {CYCLES.map((copy) => (
                <div key={copy} className="carousel-cycle">
                  {column.records.map((record, j) => (
                    <Tile
                      key={j}
                      {...(desktop ? {} : { type: 'button', onClick: () => openPreview(record) })}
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
      {desktop ? null : <CarouselPreview preview={preview} onClose={closePreview} />}
    </main>
  );
}

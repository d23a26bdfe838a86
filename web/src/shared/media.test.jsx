import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridge } from '../test/standInBridge.js';
import { PreviewOverlay } from '../grid/PreviewOverlay.jsx';
import { VideoTile } from '../grid/VideoTile.jsx';
import { PreviewImage, TileMedia } from './media.jsx';
import { createTileLoadQueue } from '../grid/tileLoadQueue.js';

const url = (path) => `http://asset.test/${encodeURIComponent(path)}`;

beforeEach(() => installBridge());
afterEach(cleanup);

// Tiles of `count` records on one screen, each waiting in one load queue (six loads at a time).
function queuedTiles(count) {
  const queue = createTileLoadQueue();
  queue.setViewport(0, 800);
  const records = Array.from({ length: count }, (_, i) => ({ path: `/${i}.jpg`, displayPath: '' }));
  const view = (shown) => (
    <>
      {shown.map((record) => (
        <TileMedia key={record.path} record={record} loads={queue} top={0} height={100} />
      ))}
    </>
  );
  return { queue, records, view };
}

describe('TileMedia', () => {
  const img = (container) => container.querySelector('img');
  const placeholder = (container) => container.querySelector('.media-placeholder');

  it('renders a lazy, asynchronously decoded, undraggable image of the thumbnail', () => {
    const { container } = render(<TileMedia record={{ path: '/a.jpg', displayPath: '/t/a.webp' }} />);
    const image = img(container);
    expect(image.getAttribute('src')).toBe(url('/t/a.webp'));
    expect(image.className).toBe('tile-media');
    expect(image.getAttribute('loading')).toBe('lazy');
    expect(image.getAttribute('decoding')).toBe('async');
    expect(image.getAttribute('draggable')).toBe('false');
    expect(image.getAttribute('alt')).toBe('');
  });

  it('falls back from a missing thumbnail to the file, then to the placeholder', () => {
    const { container, rerender } = render(<TileMedia record={{ path: '/a.jpg', displayPath: '/t/a.webp' }} />);
    fireEvent.error(img(container));
    expect(img(container).getAttribute('src')).toBe(url('/a.jpg'));
    expect(placeholder(container)).toBeNull();

    fireEvent.error(img(container));
    expect(img(container).className).toBe('tile-media is-error');
    expect(placeholder(container).getAttribute('title')).toBe('/a.jpg');
    expect(placeholder(container).getAttribute('aria-hidden')).toBe('true');
    expect(placeholder(container).textContent).toBe('加载失败');

    // New paths start over from the thumbnail.
    rerender(<TileMedia record={{ path: '/b.jpg', displayPath: '/t/b.webp' }} />);
    expect(img(container).getAttribute('src')).toBe(url('/t/b.webp'));
    expect(placeholder(container)).toBeNull();
  });

  it.each([
    [{ path: '/a.jpg', displayPath: '/a.jpg' }],
    [{ path: '/a.jpg', displayPath: '' }],
  ])('shows the placeholder after one failure when there is no separate thumbnail (%j)', (record) => {
    const { container } = render(<TileMedia record={record} />);
    expect(img(container).getAttribute('src')).toBe(url('/a.jpg'));
    fireEvent.error(img(container));
    expect(placeholder(container).getAttribute('title')).toBe('/a.jpg');
  });

  it('asks for the image at the pixels the tile covers, also when it falls back to the file', () => {
    const { container } = render(<TileMedia record={{ path: '/a.jpg', displayPath: '/t/a.webp' }} width={300} />);
    expect(img(container).getAttribute('src')).toBe(`${url('/t/a.webp')}?w=320`);
    fireEvent.error(img(container));
    expect(img(container).getAttribute('src')).toBe(`${url('/a.jpg')}?w=320`);
  });

  it('waits for its turn in a load queue, and a tile gone while loading holds its place until its image ends', () => {
    const { queue, records, view } = queuedTiles(7);
    const { container, rerender } = render(view(records));
    const images = () => [...container.querySelectorAll('img')];
    expect(images().map((image) => image.hasAttribute('src'))).toEqual([true, true, true, true, true, true, false]);
    expect(images()[6].getAttribute('data-src')).toBe(url('/6.jpg'));
    // The queue alone decides when: lazy loading would keep a granted image from asking at all
    // until it nears the viewport, and one that leaves first would hold its place.
    expect(images().map((image) => image.getAttribute('loading'))).toEqual(Array(7).fill('eager'));

    const gone = images()[0];
    rerender(view(records.slice(1)));
    expect(images()[5].hasAttribute('src')).toBe(false); // the gone tile's request still runs
    fireEvent.load(gone);
    expect(images()[5].getAttribute('src')).toBe(url('/6.jpg'));
    expect(images()[5].hasAttribute('data-src')).toBe(false);
    queue.close();
  });

  it('gives its place back at once when its turn came but the tile went before its image had the source', () => {
    const { queue, records, view } = queuedTiles(7);
    const { container, rerender } = render(view(records));
    const first = container.querySelectorAll('img')[0];
    // The first load ends and gives the last tile its turn; the tile goes in the same update.
    act(() => {
      fireEvent.load(first);
      rerender(view(records.slice(1, 6)));
    });
    expect(queue.stats()).toEqual({ loading: 5, waiting: 0 });
    queue.close();
  });

  it('stays on the file once switched, and a load clears a failure', () => {
    const { container } = render(<TileMedia record={{ path: '/a.jpg', displayPath: '/t/a.webp' }} />);
    fireEvent.error(img(container));
    fireEvent.load(img(container));
    expect(img(container).getAttribute('src')).toBe(url('/a.jpg'));
    expect(placeholder(container)).toBeNull();
  });
});

describe('PreviewImage', () => {
  it.each([
    ['/a.jpg', '/a.jpg'],
    ['', 'data:image/png;base64,AAAA'],
  ])('shows the placeholder after a failure with path %j', (path, title) => {
    const src = 'data:image/png;base64,AAAA';
    const { container, rerender } = render(<PreviewImage src={src} path={path} />);
    const image = container.querySelector('#preview-image');
    expect(image.className).toBe('preview-media');
    fireEvent.error(image);
    expect(image.className).toBe('preview-media is-error');
    expect(container.querySelector('.media-placeholder').getAttribute('title')).toBe(title);
    rerender(<PreviewImage src="http://asset.test/other" path={path} />);
    expect(container.querySelector('.media-placeholder')).toBeNull();
  });
});

describe('VideoTile', () => {
  const record = { path: '/v.mp4', mediaType: 'video' };

  it('renders a muted looping inline video and plays it when the pointer enters', () => {
    const onPlay = vi.fn();
    const onRemove = vi.fn();
    const { container, unmount } = render(<VideoTile record={record} onPlay={onPlay} onRemove={onRemove} />);
    const video = container.querySelector('video');
    expect(video.getAttribute('src')).toBe(url('/v.mp4'));
    expect(video.muted).toBe(true);
    expect(video.loop).toBe(true);
    expect(video.hasAttribute('playsinline')).toBe(true);
    expect(video.hasAttribute('controls')).toBe(false);
    expect(video.getAttribute('preload')).toBe('metadata');
    expect(container.querySelector('.video-tile-hover-target .image-tile-badge.video-tile-kind-mark svg')).not.toBeNull();

    fireEvent.pointerEnter(container.querySelector('.video-tile-hover-target'));
    expect(onPlay).toHaveBeenCalledWith('/v.mp4', video);
    unmount();
    expect(onRemove).toHaveBeenCalledWith('/v.mp4');
  });

  it('shows the placeholder on an error and clears it when data loads or a seek ends', () => {
    const { container } = render(<VideoTile record={record} onPlay={() => {}} onRemove={() => {}} />);
    const video = container.querySelector('video');
    fireEvent.error(video);
    expect(video.className).toBe('tile-media is-error');
    expect(container.querySelector('.media-placeholder').getAttribute('title')).toBe('/v.mp4');
    fireEvent.loadedData(video);
    expect(container.querySelector('.media-placeholder')).toBeNull();
    fireEvent.error(video);
    fireEvent.seeked(video);
    expect(video.className).toBe('tile-media');
  });

  it('seeks to an early frame when the metadata has loaded', () => {
    const { container } = render(<VideoTile record={record} onPlay={() => {}} onRemove={() => {}} />);
    const video = container.querySelector('video');
    Object.defineProperty(video, 'duration', { value: 2, configurable: true });
    let position = 0;
    Object.defineProperty(video, 'currentTime', {
      get: () => position,
      set: (value) => {
        position = value;
      },
      configurable: true,
    });
    fireEvent.loadedMetadata(video);
    expect(position).toBeCloseTo(0.04, 12);
  });

  it('reports the old path when the record changes', () => {
    const onRemove = vi.fn();
    const { rerender } = render(<VideoTile record={record} onPlay={() => {}} onRemove={onRemove} />);
    rerender(<VideoTile record={{ path: '/w.mp4' }} onPlay={() => {}} onRemove={onRemove} />);
    expect(onRemove).toHaveBeenCalledWith('/v.mp4');
  });
});

describe('PreviewOverlay', () => {
  it('renders nothing without a preview', () => {
    const { container } = render(<PreviewOverlay preview={null} onClose={() => {}} />);
    expect(container.innerHTML).toBe('');
  });

  it('plays a video with sound and controls, at its own ratio', () => {
    const onClose = vi.fn();
    const preview = { type: 'video', src: 'http://asset.test/v', width: 1920, height: 1080 };
    const { container } = render(<PreviewOverlay preview={preview} onClose={onClose} />);
    const video = container.querySelector('.preview.video-preview > video#preview-video');
    expect(video.controls).toBe(true);
    expect(video.autoplay).toBe(true);
    expect(video.loop).toBe(true);
    expect(video.muted).toBe(false);
    expect(video.style.getPropertyValue('--video-ratio')).toBe(String(1920 / 1080));
    expect(video.style.getPropertyValue('--video-aspect')).toBe('1920 / 1080');
    fireEvent.click(video);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(container.querySelector('.video-preview'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('closes an image preview on any click, the image included', () => {
    const onClose = vi.fn();
    const preview = { type: 'image', src: 'http://asset.test/a', path: '/a.jpg' };
    const { container } = render(<PreviewOverlay preview={preview} onClose={onClose} />);
    fireEvent.click(container.querySelector('.image-preview figure #preview-image'));
    fireEvent.click(container.querySelector('.image-preview'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

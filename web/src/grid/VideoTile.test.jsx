import { cleanup, render } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { installBridge } from '../test/standInBridge.js';
import { VideoTile } from './VideoTile.jsx';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

it('lets its video element go with the player when the tile leaves the document, not when the record changes', () => {
  installBridge({});
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
  const load = vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {});
  const onRemove = vi.fn();
  const record = (path) => ({ path, mediaType: 'video', width: 16, height: 9 });
  const { container, rerender, unmount } = render(
    <VideoTile record={record('/a.mp4')} onPlay={() => {}} onRemove={onRemove} />,
  );
  const video = container.querySelector('video');
  rerender(<VideoTile record={record('/b.mp4')} onPlay={() => {}} onRemove={onRemove} />);
  expect(video.getAttribute('src')).toMatch(/b\.mp4/);
  expect(load).not.toHaveBeenCalled();

  unmount();
  expect(video.hasAttribute('src')).toBe(false);
  expect(load).toHaveBeenCalledTimes(1);
  expect(onRemove).toHaveBeenCalledWith('/b.mp4');
});

import { logError } from '../shared/errors.js';

export const MAX_PLAYING_VIDEOS = 10;

// The grid's playing videos, by path, oldest start first. Starting one beyond the limit pauses the
// oldest.
export function createVideoRegistry(limit = MAX_PLAYING_VIDEOS) {
  const playing = new Map();

  function playVideo(path, video) {
    if (!video) return;
    playing.delete(path);
    playing.set(path, video);
    while (playing.size > limit) {
      const [oldestPath, oldest] = playing.entries().next().value;
      playing.delete(oldestPath);
      pauseVideo(oldest);
    }
    Promise.resolve(video.play()).catch((error) => logError(error, 'Failed to play zelvora video'));
  }

  function stopVideo(path) {
    const video = playing.get(path);
    if (!video) return;
    playing.delete(path);
    pauseVideo(video);
  }

  function stopAll() {
    for (const video of playing.values()) pauseVideo(video);
    playing.clear();
  }

  return { playVideo, stopVideo, stopAll, paths: () => [...playing.keys()] };
}

export function pauseVideo(video) {
  video.pause();
}

// Lets a video element that leaves the document go with its media player: a detached element keeps
// its player, decoded frames and buffers until it is collected, which scrolling through a library
// of videos can put off for a long time.
export function releaseVideo(video) {
  if (!video) return;
  video.pause();
  video.removeAttribute('src');
  video.load();
}

// Moves a freshly loaded video to an early frame so the tile shows a picture instead of black.
export function seekPosterFrame(video) {
  const duration = video.duration;
  if (!Number.isFinite(duration) || duration <= 0 || video.currentTime > 0) return;
  try {
    video.currentTime = Math.min(0.08, Math.max(0.001, 0.02 * duration));
  } catch (error) {
    logError(error, 'Failed to seek zelvora video preview frame');
  }
}

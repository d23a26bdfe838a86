import { afterEach, describe, expect, it, vi } from 'vitest';
import { createVideoRegistry, releaseVideo, seekPosterFrame } from './videoRegistry.js';

function fakeVideo(name) {
  return {
    name,
    playing: false,
    plays: 0,
    play: vi.fn(function play() {
      this.playing = true;
      this.plays += 1;
      return Promise.resolve();
    }),
    pause: vi.fn(function pause() {
      this.playing = false;
    }),
  };
}

afterEach(() => vi.restoreAllMocks());

describe('playing videos', () => {
  it('keeps at most ten playing, pausing the oldest start first', () => {
    const registry = createVideoRegistry();
    const videos = Array.from({ length: 11 }, (_, i) => fakeVideo(`v${i}`));
    videos.forEach((video, i) => registry.playVideo(`/v${i}.mp4`, video));
    expect(videos.filter((v) => v.playing).map((v) => v.name)).toEqual(videos.slice(1).map((v) => v.name));
    expect(registry.paths()).toHaveLength(10);

    // The first again: plays, and the second is now the oldest and stops.
    registry.playVideo('/v0.mp4', videos[0]);
    expect(videos[0].playing).toBe(true);
    expect(videos[1].playing).toBe(false);
    expect(registry.paths()[9]).toBe('/v0.mp4');
  });

  it('hovering a playing video again only makes it the newest entry', () => {
    const registry = createVideoRegistry();
    const [a, b] = [fakeVideo('a'), fakeVideo('b')];
    registry.playVideo('/a', a);
    registry.playVideo('/b', b);
    registry.playVideo('/a', a);
    expect(registry.paths()).toEqual(['/b', '/a']);
    expect(a.pause).not.toHaveBeenCalled();
  });

  it('does nothing without an element; stopVideo pauses and forgets; stopAll empties', () => {
    const registry = createVideoRegistry();
    registry.playVideo('/none', null);
    expect(registry.paths()).toEqual([]);
    const [a, b] = [fakeVideo('a'), fakeVideo('b')];
    registry.playVideo('/a', a);
    registry.playVideo('/b', b);
    registry.stopVideo('/a');
    registry.stopVideo('/unknown');
    expect(a.playing).toBe(false);
    expect(registry.paths()).toEqual(['/b']);
    registry.stopAll();
    expect(b.playing).toBe(false);
    expect(registry.paths()).toEqual([]);
  });

  it('logs a rejected play unless it is a cancellation', async () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const registry = createVideoRegistry();
    const failing = { play: () => Promise.reject(new Error('NotAllowedError')), pause() {} };
    const aborted = { play: () => Promise.reject(new Error('The play() request was interrupted: AbortError')), pause() {} };
    registry.playVideo('/x', failing);
    registry.playVideo('/y', aborted);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(spy.mock.calls.map((call) => call[0])).toEqual(['Failed to play zelvora video']);
  });
});

describe('seekPosterFrame', () => {
  it.each([
    [10, 0, 0.08],
    [2, 0, 0.04],
    [0.01, 0, 0.001],
    [Infinity, 0, 0],
    [NaN, 0, 0],
    [0, 0, 0],
    [-1, 0, 0],
    [10, 0.5, 0.5],
  ])('duration %d at %d moves to %d', (duration, currentTime, expected) => {
    const video = { duration, currentTime };
    seekPosterFrame(video);
    expect(video.currentTime).toBeCloseTo(expected, 12);
  });

  it('logs a seek that throws', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const video = {
      duration: 5,
      get currentTime() {
        return 0;
      },
      set currentTime(_) {
        throw new Error('InvalidStateError');
      },
    };
    seekPosterFrame(video);
    expect(spy).toHaveBeenCalledWith('Failed to seek zelvora video preview frame', expect.any(Error));
  });
});

describe('a video tile leaving the document', () => {
  it('drops the source and reloads the element, so that its player goes', () => {
    const video = document.createElement('video');
    video.setAttribute('src', 'http://127.0.0.1/v.mp4');
    const order = [];
    video.pause = vi.fn(() => order.push('pause'));
    video.load = vi.fn(() => order.push(`load ${video.getAttribute('src')}`));
    releaseVideo(video);
    expect(order).toEqual(['pause', 'load null']);
    expect(video.hasAttribute('src')).toBe(false);
    expect(() => releaseVideo(null)).not.toThrow();
  });
});

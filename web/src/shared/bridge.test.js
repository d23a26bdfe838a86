import { afterEach, describe, expect, it } from 'vitest';
import { installBridge } from '../test/standInBridge.js';
import { MAX_TILE_REQUEST_WIDTH, tileRequestWidth, toTileAssetUrl } from './bridge.js';

describe('tileRequestWidth', () => {
  it.each([
    // css width, device pixel ratio, width asked for
    [1, 1, 64],
    [64, 1, 64],
    [65, 1, 80],
    [100, 1, 112],
    [256, 1, 256],
    [257, 1, 320],
    [280, 1, 320],
    [317.33, 1, 320],
    [320, 1, 320],
    [320.01, 1, 384],
    [333.34, 1, 384],
    [600, 1, 640],
    [300, 1.25, 384],
    [300, 1.5, 512],
    [317.33, 2, 640],
    [600, 2, 1280],
    [1240, 2, 2560],
    [2048, 2, 4096],
    [300, 0, 320], // a missing or nonsensical ratio counts as 1
    [300, Number.NaN, 320],
    [300, undefined, 320],
  ])('%s css px at ratio %s asks for %s px', (css, ratio, want) => {
    expect(tileRequestWidth(css, ratio)).toBe(want);
  });

  it('never asks for less than the tile covers, and steps at most 25 % apart', () => {
    let previous = tileRequestWidth(64, 1);
    for (let px = 1; px <= MAX_TILE_REQUEST_WIDTH; px += 1) {
      const w = tileRequestWidth(px, 1);
      expect(w).toBeGreaterThanOrEqual(px);
      if (w !== previous) {
        expect(w / previous).toBeLessThanOrEqual(1.25);
        previous = w;
      }
    }
  });

  it.each([[0], [-5], [Number.NaN], [undefined], [MAX_TILE_REQUEST_WIDTH + 1]])(
    'asks for no width for %s css px (the file itself)',
    (css) => {
      expect(tileRequestWidth(css, 1)).toBeNull();
    },
  );
});

describe('toTileAssetUrl', () => {
  afterEach(() => delete window.__ZELVORA__);

  it('adds the width to the file URL, or leaves the URL alone without one', () => {
    installBridge();
    expect(toTileAssetUrl('/lib/a b.jpg', 300, 2)).toBe('http://asset.test/%2Flib%2Fa%20b.jpg?w=640');
    expect(toTileAssetUrl('/lib/a?.jpg', 300, 1)).toBe('http://asset.test/%2Flib%2Fa%3F.jpg?w=320');
    expect(toTileAssetUrl('/lib/a.jpg', undefined)).toBe('http://asset.test/%2Flib%2Fa.jpg');
    expect(toTileAssetUrl('/lib/a.jpg', 5000, 1)).toBe('http://asset.test/%2Flib%2Fa.jpg');
  });

  it('takes the window\'s device pixel ratio by default', () => {
    installBridge();
    const before = window.devicePixelRatio;
    try {
      window.devicePixelRatio = 2;
      expect(toTileAssetUrl('/a.jpg', 300)).toBe('http://asset.test/%2Fa.jpg?w=640');
    } finally {
      window.devicePixelRatio = before;
    }
  });
});

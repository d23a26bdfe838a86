// The two ways the page reaches the native core. The shell injects `window.__ZELVORA__` before
// any page script runs: `invoke(name, args)` answers with a promise of the command's JSON value
// (rejected with the command's error, normally its text) and `convertFileSrc(path)` turns a local
// path into a URL on the shell's asset server.

function shellBridge() {
  const bridge = typeof window === 'undefined' ? undefined : window.__ZELVORA__;
  if (!bridge) {
    throw new Error('The native bridge is not available');
  }
  return bridge;
}

// Invokes a named native command with an argument object (an empty object when none is given).
// Adds nothing of its own: no retry, no time-out, no queue.
export function invokeCommand(name, args) {
  return new Promise((resolve) => {
    resolve(shellBridge().invoke(name, args ?? {}));
  });
}

// The asset-server URL of a local file.
export function toAssetUrl(path) {
  return shellBridge().convertFileSrc(path);
}

// The largest width a tile asks its image to be scaled to; a wider tile gets the file itself.
export const MAX_TILE_REQUEST_WIDTH = 4096;

// The pixel width a tile of `cssWidth` CSS pixels asks for at the device pixel ratio `ratio`:
// its drawn width rounded up to a step, so that the answers of a few widths serve every tile
// and a tile is never drawn from fewer pixels than it covers. The steps are the multiples of an
// eighth of the power of two at or above the width (…, 320, 384, 448, 512, 640, 768, …), at
// most 25 % apart; nothing (the file itself) beyond MAX_TILE_REQUEST_WIDTH or for no width.
export function tileRequestWidth(cssWidth, ratio) {
  const scale = Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
  const needed = Math.ceil(Number(cssWidth) * scale);
  if (!(needed > 0) || needed > MAX_TILE_REQUEST_WIDTH) return null;
  if (needed <= 64) return 64;
  const step = 2 ** Math.ceil(Math.log2(needed)) / 8;
  return Math.ceil(needed / step) * step;
}

// The asset-server URL of a tile's image, scaled by the server to the width the tile is drawn
// at: the file's URL with "?w=" and that width.
export function toTileAssetUrl(path, cssWidth, ratio = window.devicePixelRatio) {
  const url = toAssetUrl(path);
  const width = tileRequestWidth(cssWidth, ratio);
  return width ? `${url}?w=${width}` : url;
}

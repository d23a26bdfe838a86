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

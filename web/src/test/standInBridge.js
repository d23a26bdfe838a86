// A recording stand-in for the shell's bridge. Each command name maps to a handler returning the
// answer (or a promise of it); unknown commands never answer.
export function installBridge(handlers = {}) {
  const calls = [];
  const bridge = {
    calls,
    callsOf: (name) => calls.filter((call) => call.name === name),
    invoke(name, args) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      const handler = handlers[name];
      if (!handler) return new Promise(() => {});
      try {
        return Promise.resolve(handler(args, calls));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    convertFileSrc: (path) => `http://asset.test/${encodeURIComponent(path)}`,
  };
  window.__ZELVORA__ = bridge;
  return bridge;
}

// A promise with its resolve and reject exposed.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

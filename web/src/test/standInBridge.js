// The recording stand-in for the shell's bridge that every page test runs against. The unit tests
// install it in jsdom; the headless-browser suites run `installBridge` in the page before its
// scripts, injected as source text, so it uses nothing from outside its own body.
//
// A test says how each command answers, by command name:
//   answer(value)        answers a copy of the value, as the shell answers with a JSON value
//   failure(error)       fails with the error (the shell fails with the command's error text)
//   held()               waits until the test releases the call with an answer or a failure
//   (args) => result     answers what the function returns (a promise is followed) and fails with
//                        what it throws: for answers worked out from the arguments or the call
// answer and failure take { delayMs } to settle that much later on a timer; without it they settle
// at once, so fake timers leave them alone. A command without an answer never answers.
//
// Every call is recorded as { name, args } (a copy of the arguments as sent), plus the fields of
// `note()` when that option is given. `emit(name)` sends the page a window event the way the
// native core does: window.dispatchEvent(new CustomEvent(name)).

export function answer(value = null, { delayMs } = {}) {
  return delayMs === undefined ? { kind: 'answer', value } : { kind: 'answer', value, delayMs };
}

export function failure(error, { delayMs } = {}) {
  return delayMs === undefined ? { kind: 'failure', error } : { kind: 'failure', error, delayMs };
}

export function held() {
  return { kind: 'held' };
}

// Installs the stand-in as window.__ZELVORA__ (what the page sees: invoke, convertFileSrc and
// assetBase, as the shell gives them) and gives the test its side:
//   calls, callsOf(name)        the calls in order
//   release(name, outcome, n)   settles a held call of the command with answer(...) or
//                               failure(...): its n-th call (from 0), else the oldest waiting
//   setAnswer(name, how)        answers the command's later calls another way
//   emit(name)                  dispatches the window event
export function installBridge(answers = {}, { assetBase = 'http://asset.test', note } = {}) {
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const check = (name, how, kinds) => {
    if ((kinds.includes('function') && typeof how === 'function') || kinds.includes(how?.kind)) return how;
    throw new Error(`stand-in bridge: ${name} must be given one of ${kinds.join(', ')}, not ${JSON.stringify(how)}`);
  };
  const table = new Map();
  const setAnswer = (name, how) => {
    table.set(name, check(name, how, ['answer', 'failure', 'held', 'function']));
  };
  for (const [name, how] of Object.entries(answers)) setAnswer(name, how);

  const settle = (outcome, resolve, reject) => {
    const done = () => (outcome.kind === 'failure' ? reject(outcome.error) : resolve(copy(outcome.value)));
    if (outcome.delayMs === undefined) done();
    else setTimeout(done, outcome.delayMs);
  };

  const calls = [];
  const waiting = [];
  function invoke(name, args) {
    const index = calls.filter((call) => call.name === name).length;
    calls.push({ name, args: copy(args), ...(note ? note() : {}) });
    const how = table.get(name);
    if (how === undefined) return new Promise(() => {});
    if (typeof how === 'function') {
      try {
        return Promise.resolve(how(args));
      } catch (error) {
        return Promise.reject(error);
      }
    }
    return new Promise((resolve, reject) => {
      if (how.kind === 'held') waiting.push({ name, index, resolve, reject });
      else settle(how, resolve, reject);
    });
  }

  function release(name, outcome, n) {
    check(name, outcome, ['answer', 'failure']);
    const at = waiting.findIndex((call) => call.name === name && (n === undefined || n === null || call.index === n));
    if (at < 0) throw new Error(`stand-in bridge: no call of ${name}${n === undefined || n === null ? '' : ` #${n}`} is waiting`);
    const [call] = waiting.splice(at, 1);
    settle(outcome, call.resolve, call.reject);
  }

  window.__ZELVORA__ = Object.freeze({
    invoke,
    convertFileSrc: (path) => `${assetBase}/${encodeURIComponent(path)}`,
    assetBase,
  });
  return {
    calls,
    callsOf: (name) => calls.filter((call) => call.name === name),
    release,
    setAnswer,
    emit: (name) => window.dispatchEvent(new CustomEvent(name)),
  };
}

// A promise with its resolve and reject exposed, for the tests' own seams beside the bridge.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

import { afterEach, describe, expect, it, vi } from 'vitest';
import { answer, failure, held, installBridge } from './standInBridge.js';

// The headless suites inject the function's source text into the page: rebuilt from that text it
// must behave the same, with nothing of this module in reach.
const fromSource = new Function(`return (${installBridge.toString()});`)();

const outcome = (promise) =>
  promise.then(
    (value) => ({ value }),
    (error) => ({ error }),
  );
const settled = async (promise) => {
  const seen = [];
  promise.then(
    () => seen.push('settled'),
    () => seen.push('settled'),
  );
  await Promise.resolve();
  await Promise.resolve();
  return seen.length > 0;
};
const invoke = (name, args = {}) => window.__ZELVORA__.invoke(name, args);

afterEach(() => {
  vi.useRealTimers();
  delete window.__ZELVORA__;
});

describe.each([
  ['imported', installBridge],
  ['rebuilt from its source', fromSource],
])('the stand-in bridge, %s', (_, install) => {
  it.each([
    ['answer', answer({ a: [1] }), { value: { a: [1] } }],
    ['answer without a value', answer(), { value: null }],
    ['failure with a text', failure('Failed to open database: locked'), { error: 'Failed to open database: locked' }],
    ['failure with nothing', failure(undefined), { error: undefined }],
    ['function', (args) => ({ echoed: args.x }), { value: { echoed: 3 } }],
    ['function that throws', () => { throw new Error('boom'); }, { error: new Error('boom') }],
    ['function with a promise', () => Promise.reject('later'), { error: 'later' }],
  ])('settles a %s', async (__, how, expected) => {
    install({ cmd: how });
    expect(await outcome(invoke('cmd', { x: 3 }))).toEqual(expected);
  });

  it('answers each call with a fresh copy and records a copy of the arguments', async () => {
    const value = { items: [1] };
    const bridge = install({ cmd: answer(value) });
    const args = { list: ['a'] };
    const first = await invoke('cmd', args);
    first.items.push(2);
    args.list.push('b');
    expect(await invoke('cmd')).toEqual({ items: [1] });
    expect(bridge.callsOf('cmd').map((call) => call.args)).toEqual([{ list: ['a'] }, {}]);
    expect(bridge.calls).toEqual([
      { name: 'cmd', args: { list: ['a'] } },
      { name: 'cmd', args: {} },
    ]);
  });

  it('never answers a command it has no answer for, nor a held call nobody releases', async () => {
    install({ kept: held() });
    expect(await settled(invoke('unknown'))).toBe(false);
    expect(await settled(invoke('kept'))).toBe(false);
  });

  it('settles a delayed answer or failure on a timer', async () => {
    vi.useFakeTimers();
    install({ slow: answer(1, { delayMs: 80 }), bad: failure('no', { delayMs: 30 }) });
    const slow = outcome(invoke('slow'));
    const bad = outcome(invoke('bad'));
    expect(await settled(slow)).toBe(false);
    await vi.advanceTimersByTimeAsync(30);
    expect(await bad).toEqual({ error: 'no' });
    expect(await settled(slow)).toBe(false);
    await vi.advanceTimersByTimeAsync(50);
    expect(await slow).toEqual({ value: 1 });
  });

  it('releases held calls oldest first, or the one named by its number', async () => {
    const bridge = install({ load: held() });
    const calls = [0, 1, 2].map(() => outcome(invoke('load')));
    bridge.release('load', answer('third'), 2);
    bridge.release('load', failure('first'));
    bridge.release('load', answer('second'));
    expect(await Promise.all(calls)).toEqual([{ error: 'first' }, { value: 'second' }, { value: 'third' }]);
    expect(() => bridge.release('load', answer(1))).toThrow(/no call of load is waiting/);
    expect(() => bridge.release('load', answer(1), 0)).toThrow(/no call of load #0 is waiting/);
  });

  it('takes only its own forms of answers', () => {
    expect(() => install({ get_settings: { platform: 'windows' } })).toThrow(/get_settings must be given/);
    const bridge = install({ load: held() });
    invoke('load');
    expect(() => bridge.release('load', { value: 1 })).toThrow(/load must be given one of answer, failure/);
    expect(() => bridge.release('load', held())).toThrow(/load must be given/);
  });

  it('answers later calls another way after setAnswer', async () => {
    const bridge = install({ cmd: failure('once') });
    expect(await outcome(invoke('cmd'))).toEqual({ error: 'once' });
    bridge.setAnswer('cmd', answer('then'));
    expect(await outcome(invoke('cmd'))).toEqual({ value: 'then' });
  });

  it('adds the noted fields to each call and gives asset URLs under its base', () => {
    let n = 0;
    const bridge = install({}, { assetBase: 'http://127.0.0.1:9/asset', note: () => ({ n: (n += 1) }) });
    invoke('a');
    invoke('b');
    expect(bridge.calls).toEqual([
      { name: 'a', args: {}, n: 1 },
      { name: 'b', args: {}, n: 2 },
    ]);
    expect(window.__ZELVORA__.convertFileSrc('/lib/a b?.jpg')).toBe('http://127.0.0.1:9/asset/%2Flib%2Fa%20b%3F.jpg');
    expect(window.__ZELVORA__.assetBase).toBe('http://127.0.0.1:9/asset');
  });

  it('emits the window event the native core sends', () => {
    const bridge = install();
    const seen = vi.fn();
    window.addEventListener('zelvora:reload', seen);
    bridge.emit('zelvora:reload');
    window.removeEventListener('zelvora:reload', seen);
    expect(seen).toHaveBeenCalledTimes(1);
    expect(seen.mock.calls[0][0]).toBeInstanceOf(CustomEvent);
  });
});

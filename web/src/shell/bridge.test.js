// The bridge script the shell injects: the envelope of every answer, read from the message text
// of WebKit's rejection, and the page's word that its first screen is drawn.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeAll, describe, expect, it, vi } from 'vitest';

const here = typeof __dirname === 'string' ? __dirname : dirname(fileURLToPath(import.meta.url));
const source = readFileSync(join(here, 'bridge.js'), 'utf8');

// What the shell's reply does with the next call: a function of the posted message.
let answer;
const posted = [];
const firstScreen = vi.fn();

beforeAll(() => {
  window.webkit = {
    messageHandlers: {
      zelvora: {
        postMessage(message) {
          posted.push(JSON.parse(message));
          return answer(message);
        },
      },
      zelvoraFirstScreen: { postMessage: firstScreen },
    },
  };
  const install = (0, eval)(source);
  install({ handler: 'zelvora', firstScreenHandler: 'zelvoraFirstScreen', assetBase: 'http://127.0.0.1:9/tok' });
});

const carried = (text) => () => Promise.reject(new Error(text));

describe('the bridge script', () => {
  it('reads each answer from the envelope the rejection carries', async () => {
    const cases = [
      { text: '{"ok":true,"value":{"b":1,"a":[2]}}', resolves: { b: 1, a: [2] } },
      { text: '{"ok":true,"value":null}', resolves: null },
      { text: '{"ok":false,"error":"Failed to open database"}', rejects: 'Failed to open database' },
      { text: 'not json', rejects: 'not json' },
      { text: '{"value":1}', rejects: '{"value":1}' },
    ];
    for (const c of cases) {
      answer = carried(c.text);
      const call = window.__ZELVORA__.invoke('list_images', { limit: 50 });
      if ('resolves' in c) await expect(call).resolves.toEqual(c.resolves);
      else await expect(call).rejects.toBe(c.rejects);
    }
    expect(posted.at(-1)).toEqual({ cmd: 'list_images', args: { limit: 50 } });
  });

  it('rejects with null when the shell let the call go unanswered', async () => {
    answer = () => Promise.resolve(undefined);
    await expect(window.__ZELVORA__.invoke('get_settings')).rejects.toBeNull();
    expect(posted.at(-1)).toEqual({ cmd: 'get_settings', args: {} });
  });

  it('sends bytes as base64 and rejects what cannot be sent', async () => {
    answer = carried('{"ok":true,"value":0}');
    await window.__ZELVORA__.invoke('raw', new Uint8Array([104, 105]));
    expect(posted.at(-1)).toEqual({ cmd: 'raw', raw: 'aGk=' });
    const loop = {};
    loop.self = loop;
    await expect(window.__ZELVORA__.invoke('loop', loop)).rejects.toMatch(/circular|cyclic/i);
  });

  it('makes asset URLs, says the first screen once asked, and cannot be replaced', () => {
    expect(window.__ZELVORA__.convertFileSrc('/a b/c#d.jpg')).toBe('http://127.0.0.1:9/tok/%2Fa%20b%2Fc%23d.jpg');
    window.__ZELVORA__.firstScreenDrawn();
    expect(firstScreen).toHaveBeenCalledWith('');
    const before = window.__ZELVORA__;
    (0, eval)(source)({ handler: 'other', firstScreenHandler: 'x', assetBase: '' });
    expect(window.__ZELVORA__).toBe(before);
    expect(Object.isFrozen(before)).toBe(true);
  });
});

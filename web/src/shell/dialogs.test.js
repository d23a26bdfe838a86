// The dialog page script: alert and confirm through the dialog plugin.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it, vi } from 'vitest';

const here = typeof __dirname === 'string' ? __dirname : dirname(fileURLToPath(import.meta.url));
const source = readFileSync(join(here, 'dialogs.js'), 'utf8');

describe('the dialog page script', () => {
  it('turns alert and confirm into calls of the dialog plugin', async () => {
    const invoke = vi.fn((name) =>
      name === 'plugin:dialog|confirm' ? Promise.resolve(true) : Promise.reject(new Error('closed')),
    );
    Object.defineProperty(window, '__ZELVORA__', { value: { invoke }, configurable: true });
    (0, eval)(source);
    expect(window.alert(42)).toBeUndefined();
    await expect(window.confirm('sure?')).resolves.toBe(true);
    expect(invoke.mock.calls).toEqual([
      ['plugin:dialog|message', { message: '42' }],
      ['plugin:dialog|confirm', { message: 'sure?' }],
    ]);
  });
});

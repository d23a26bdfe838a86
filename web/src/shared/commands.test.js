import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { commandsOver } from './commands.js';

const here = dirname(fileURLToPath(import.meta.url));
const webSource = join(here, '..');
const coreTable = readFileSync(join(here, '../../../src/app/commands.cpp'), 'utf8');

// The command names of the core's table: the first text of each row, and those of the picker rows.
const coreNames = new Set(
  [...coreTable.matchAll(/(?:_row\(\s*|\{)"([a-z]+(?:_[a-z]+)+)"/g)].map((match) => match[1]),
);

// Each function of the module with the name it sends and the arguments it passes on.
function sentByEach() {
  const sent = {};
  const module = commandsOver((name, args) => {
    sent.last = { name, args };
    return Promise.resolve(null);
  });
  return Object.entries(module).map(([fn, call]) => {
    const args = { paths: ['/p'], path: '/p', limit: 3, cursor: null, fullscreen: false, sessionId: 's', messages: [] };
    call(args);
    return { fn, ...sent.last };
  });
}

function pageFiles(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return entry.name === 'test' ? [] : pageFiles(path);
    return /\.jsx?$/.test(entry.name) && !/\.test\.jsx?$/.test(entry.name) ? [path] : [];
  });
}

describe('commands', () => {
  it('reads the core table', () => {
    expect(coreNames.size).toBeGreaterThan(25);
    expect(coreNames).toContain('get_settings');
    expect(coreNames).toContain('pick_duplicate_folder');
  });

  it('names only commands of the core table, each once', () => {
    const sent = sentByEach();
    for (const { fn, name } of sent) expect(coreNames, `${fn} sends ${name}`).toContain(name);
    expect(new Set(sent.map((s) => s.name)).size).toBe(sent.length);
  });

  it('passes on only the keys the command reads', () => {
    const keys = Object.fromEntries(sentByEach().map(({ name, args }) => [name, Object.keys(args ?? {}).sort()]));
    expect(keys.scan_library).toEqual(['paths']);
    expect(keys.list_images).toEqual(['cursor', 'limit']);
    expect(keys.get_settings).toEqual([]);
  });

  it('is the only page file that names a command', () => {
    const offenders = [];
    for (const file of pageFiles(webSource)) {
      if (file.endsWith(join('shared', 'commands.js'))) continue;
      const text = readFileSync(file, 'utf8');
      for (const [, name] of text.matchAll(/['"`]([a-z]+(?:_[a-z]+)+)['"`]/g)) {
        if (coreNames.has(name)) offenders.push(`${file.slice(webSource.length + 1)}: ${name}`);
      }
    }
    expect(offenders).toEqual([]);
  });
});

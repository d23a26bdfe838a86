import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  INITIAL_VALUES,
  isDirtyOf,
  isSameOrNestedPath,
  normalizeCloseBehavior,
  normalizeSourcePaths,
  sameList,
  saveChanges,
  summarizeDedupe,
  summarizeRepair,
  summarizeScan,
  valuesFromSnapshot,
  widthFromInput,
} from './settingsModel.js';

describe('isSameOrNestedPath', () => {
  it.each([
    ['the same path', 'D:\\Photos', 'D:\\Photos', true],
    ['trailing separators ignored on both', 'D:\\Photos\\\\', 'D:\\Photos/', true],
    ['a child with a backslash', 'D:\\Photos\\2024', 'D:\\Photos', true],
    ['a child with a slash', 'D:\\Photos/2024', 'D:\\Photos', true],
    ['a child of a parent given with a trailing separator', 'D:\\Photos\\2024', 'D:\\Photos\\', true],
    ['a posix child', '/home/a/pics/x', '/home/a/pics', true],
    ['the parent is not inside the child', 'D:\\Photos', 'D:\\Photos\\2024', false],
    ['a sibling sharing a prefix', 'D:\\Photos2', 'D:\\Photos', false],
    ['letter case counts', 'd:\\photos', 'D:\\Photos', false],
    ['letter case counts for children', 'D:\\photos\\2024', 'D:\\Photos', false],
  ])('%s', (_, a, b, expected) => {
    expect(isSameOrNestedPath(a, b)).toBe(expected);
  });
});

describe('normalizeSourcePaths', () => {
  it.each([
    ['empty', [], []],
    ['trims and drops empty entries', ['  /a  ', '', '   ', '\t/b\n'], ['/a', '/b']],
    ['drops exact repeats', ['/a', '/a', ' /a'], ['/a']],
    ['a parent added to its child keeps the parent', ['D:\\Photos\\2024', 'D:\\Photos'], ['D:\\Photos']],
    [
      'a child added to a parent with a trailing separator keeps that parent as written',
      ['D:\\Photos\\', 'D:\\Photos\\2024'],
      ['D:\\Photos\\'],
    ],
    ['a repeat that differs only by a trailing separator keeps the first in order', ['/a/', '/a'], ['/a']],
    ['both letter cases stay', ['D:\\Photos', 'd:\\photos'], ['d:\\photos', 'D:\\Photos']],
    ['siblings sharing a prefix stay', ['/photos2', '/photos'], ['/photos', '/photos2']],
    ['locale order, not code points', ['/b', '/B', '/a'], ['/a', '/b', '/B']],
    ['Chinese names in pinyin order', ['/上海', '/北京', '/阿里'], ['/阿里', '/北京', '/上海']],
    ['deep nesting collapses to the top', ['/a/b/c', '/a/b', '/a', '/z'], ['/a', '/z']],
    ['missing list', undefined, []],
  ])('%s', (_, list, expected) => {
    expect(normalizeSourcePaths(list)).toEqual(expected);
  });
});

describe('sameList', () => {
  it.each([
    [[], [], true],
    [['/a', '/b'], ['/a', '/b'], true],
    [['/a', '/b'], ['/b', '/a'], false],
    [['/a'], ['/a', '/b'], false],
    [['/a'], ['/a/'], false],
  ])('%j vs %j', (a, b, expected) => {
    expect(sameList(a, b)).toBe(expected);
  });
});

describe('summaries', () => {
  it.each([
    ['scan of an empty library', summarizeScan, { indexed: 0, skipped: 0, removed: 0, total: 0 }, '完成 · 资源 0'],
    [
      'scan with removals',
      summarizeScan,
      { indexed: 12345, skipped: 0, removed: 3, total: 12345 },
      '完成 · 资源 12,345 · 清理 3',
    ],
    [
      'scan with everything',
      summarizeScan,
      { indexed: 1234567, skipped: 2, removed: 1000, total: 9 },
      '完成 · 资源 1,234,567 · 异常 2 · 清理 1,000',
    ],
    ['scan with fields missing', summarizeScan, {}, '完成 · 资源 0'],
    [
      'dedupe names every count, zeros included',
      summarizeDedupe,
      { checked: 0, duplicates: 0, moved: 0, skipped: 0, total: 0 },
      '完成 · 范围 0 · 重复 0 · 移动 0',
    ],
    [
      'dedupe with skips',
      summarizeDedupe,
      { checked: 5000, duplicates: 12, moved: 10, skipped: 2, total: 4990 },
      '完成 · 范围 5,000 · 重复 12 · 移动 10 · 跳过 2',
    ],
    ['repair', summarizeRepair, { repaired: 3, skipped: 0, total: 10 }, '完成 · 修复 3'],
    ['repair with skips', summarizeRepair, { repaired: 0, skipped: 4, total: 10 }, '完成 · 修复 0 · 跳过 4'],
  ])('%s', (_, summarize, summary, expected) => {
    expect(summarize(summary)).toBe(expected);
  });
});

describe('snapshot and inputs', () => {
  it.each([
    ['exit', 'exit'],
    ['tray', 'tray'],
    ['ask', 'ask'],
    ['Exit', 'ask'],
    ['', 'ask'],
    [undefined, 'ask'],
  ])('close behaviour %j reads as %j', (text, expected) => {
    expect(normalizeCloseBehavior(text)).toBe(expected);
  });

  it('maps a snapshot to the form values', () => {
    expect(
      valuesFromSnapshot({
        platform: 'windows',
        paths: ['/b', '/a', '/a/x'],
        xaiKey: 'k',
        generatedContentDir: '/data/generated-content',
        zelvoraHasGap: true,
        zelvoraTheme: 'black',
        minColumnWidth: 320,
        windowsCloseBehavior: 'tray',
        windowsStartupEnabled: true,
        windowsStartupDesktopBackground: true,
      }),
    ).toEqual({
      paths: ['/a', '/b'],
      xaiKey: 'k',
      generatedContentDir: '/data/generated-content',
      hasGap: true,
      theme: 'black',
      minColumnWidth: 320,
      closeBehavior: 'tray',
      startupEnabled: true,
      startupDesktopBackground: true,
    });
  });

  it('fills missing snapshot fields with the fallbacks', () => {
    expect(valuesFromSnapshot({ zelvoraTheme: 'Black', minColumnWidth: 0, windowsCloseBehavior: 'x' })).toEqual({
      ...INITIAL_VALUES,
      hasGap: false,
    });
  });

  it.each([
    ['350', 350],
    ['0', 280],
    ['abc', 280],
    ['100', 100],
  ])('range input %j gives the width %j', (value, expected) => {
    expect(widthFromInput(value)).toBe(expected);
  });
});

describe('isDirtyOf', () => {
  const base = { ...INITIAL_VALUES, paths: ['/a'] };
  it.each([
    ['nothing changed', {}, true, false],
    ['folder list', { paths: ['/a', '/b'] }, false, true],
    ['key', { xaiKey: 'x' }, false, true],
    ['output folder', { generatedContentDir: '/o' }, false, true],
    ['gap', { hasGap: false }, false, true],
    ['theme', { theme: 'black' }, false, true],
    ['width', { minColumnWidth: 281 }, false, true],
    ['close behaviour on windows', { closeBehavior: 'tray' }, true, true],
    ['close behaviour elsewhere', { closeBehavior: 'tray' }, false, false],
    ['start-up on windows', { startupEnabled: true }, true, true],
    ['desktop background elsewhere', { startupDesktopBackground: true }, false, false],
  ])('%s', (_, changes, isWindows, expected) => {
    expect(isDirtyOf({ ...base, ...changes }, base, isWindows)).toBe(expected);
  });
});

// A recording stand-in for the bridge: answers per command, a failure when the answer is an Error.
function recorder(answers = {}) {
  const calls = [];
  const invoke = async (name, args) => {
    calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
    const answer = typeof answers[name] === 'function' ? answers[name](args) : answers[name];
    if (answer instanceof Error) throw answer;
    return answer ?? null;
  };
  return { calls, invoke, names: () => calls.map((call) => call.name) };
}

function run(bridge, form, saved, isWindows = true) {
  const log = { commits: [], statuses: [], counts: [] };
  const promise = saveChanges({
    invoke: bridge.invoke,
    form,
    saved,
    isWindows,
    commit: (result) => log.commits.push(result),
    setStatus: (message, tone) => log.statuses.push([message, tone]),
    setImageCount: (count) => log.counts.push(count),
  });
  return { promise, log };
}

describe('saveChanges', () => {
  const saved = {
    ...INITIAL_VALUES,
    paths: ['/lib'],
    hasGap: false,
    xaiKey: 'old-key',
    generatedContentDir: '/gen',
  };

  beforeEach(() => window.localStorage.clear());
  afterEach(() => window.localStorage.clear());

  it('sends only the preferences when only the theme changed, and stores the theme', async () => {
    const bridge = recorder();
    const { promise, log } = run(bridge, { ...saved, theme: 'black' }, saved);
    await promise;
    expect(bridge.calls).toEqual([
      {
        name: 'save_zelvora_preferences',
        args: { mode: 'none', hasGap: false, theme: 'black', minColumnWidth: 280 },
      },
    ]);
    expect(window.localStorage.getItem('zelvora.theme')).toBe('black');
    expect(log.statuses).toEqual([['保存成功', 'ok']]);
    expect(log.commits).toHaveLength(1);
    expect(log.commits[0].saved.theme).toBe('black');
  });

  it('sends the theme as the mode when the gap is on', async () => {
    const bridge = recorder();
    await run(bridge, { ...saved, hasGap: true, theme: 'white' }, saved).promise;
    expect(bridge.calls[0].args).toEqual({ mode: 'white', hasGap: true, theme: 'white', minColumnWidth: 280 });
  });

  it('sends the key with an unchanged output folder, and the folder with an unchanged key', async () => {
    const keyOnly = recorder();
    await run(keyOnly, { ...saved, xaiKey: '' }, saved).promise;
    expect(keyOnly.calls).toEqual([{ name: 'save_xai_settings', args: { xaiKey: '', generatedContentDir: '/gen' } }]);

    const folderOnly = recorder();
    await run(folderOnly, { ...saved, generatedContentDir: '/new' }, saved).promise;
    expect(folderOnly.calls).toEqual([
      { name: 'save_xai_settings', args: { xaiKey: 'old-key', generatedContentDir: '/new' } },
    ]);
  });

  it('sends every changed group in order, then scans the new folder list', async () => {
    const bridge = recorder({
      save_windows_close_behavior: 'tray',
      save_windows_startup_settings: { startupEnabled: true, startupDesktopBackground: false },
      save_source_paths: { paths: ['/lib2/', '/lib'], changed: true },
      scan_library: { indexed: 12345, skipped: 0, removed: 3, total: 12345 },
    });
    const form = {
      ...saved,
      paths: ['/lib', '/lib2/'],
      xaiKey: 'new-key',
      hasGap: true,
      theme: 'black',
      minColumnWidth: 300,
      closeBehavior: 'tray',
      startupEnabled: true,
      startupDesktopBackground: true,
    };
    const { promise, log } = run(bridge, form, saved);
    await promise;
    expect(bridge.names()).toEqual([
      'save_zelvora_preferences',
      'save_xai_settings',
      'save_windows_close_behavior',
      'save_windows_startup_settings',
      'save_source_paths',
      'scan_library',
    ]);
    expect(bridge.calls[3].args).toEqual({ startupEnabled: true, startupDesktopBackground: true });
    expect(bridge.calls[4].args).toEqual({ paths: ['/lib', '/lib2/'] });
    expect(bridge.calls[5].args).toEqual({ paths: ['/lib', '/lib2/'] });
    // The form takes over what the native side stored.
    expect(log.commits).toEqual([
      {
        saved: { ...form, paths: ['/lib', '/lib2/'], closeBehavior: 'tray', startupDesktopBackground: false },
        form: { paths: ['/lib', '/lib2/'], closeBehavior: 'tray', startupEnabled: true, startupDesktopBackground: false },
      },
    ]);
    expect(log.statuses).toEqual([
      ['扫描中...', ''],
      ['完成 · 资源 12,345 · 清理 3', 'ok'],
    ]);
    expect(log.counts).toEqual([12345]);
  });

  it('leaves out the Windows groups on other platforms', async () => {
    const bridge = recorder();
    const form = { ...saved, closeBehavior: 'exit', startupEnabled: true, minColumnWidth: 300 };
    await run(bridge, form, saved, false).promise;
    expect(bridge.names()).toEqual(['save_zelvora_preferences']);
  });

  it('does not scan when the native side finds the folder list unchanged', async () => {
    const bridge = recorder({ save_source_paths: { paths: ['/lib'], changed: false } });
    const { promise, log } = run(bridge, { ...saved, paths: ['/lib/'] }, saved);
    await promise;
    expect(bridge.names()).toEqual(['save_source_paths']);
    expect(log.commits[0].form.paths).toEqual(['/lib']);
    expect(log.commits[0].saved.paths).toEqual(['/lib']);
    expect(log.statuses).toEqual([['保存成功', 'ok']]);
  });

  it.each([
    ['save_zelvora_preferences', ['save_zelvora_preferences']],
    ['save_xai_settings', ['save_zelvora_preferences', 'save_xai_settings']],
    ['save_windows_startup_settings', ['save_zelvora_preferences', 'save_xai_settings', 'save_windows_startup_settings']],
    [
      'save_source_paths',
      ['save_zelvora_preferences', 'save_xai_settings', 'save_windows_startup_settings', 'save_source_paths'],
    ],
  ])('stops at a failure of %s and marks nothing saved', async (failing, expectedCalls) => {
    const bridge = recorder({
      save_windows_startup_settings: { startupEnabled: true, startupDesktopBackground: false },
      [failing]: new Error('disk full'),
    });
    const form = { ...saved, theme: 'black', xaiKey: 'k2', startupEnabled: true, paths: ['/other'] };
    const { promise, log } = run(bridge, form, saved);
    await expect(promise).rejects.toThrow('disk full');
    expect(bridge.names()).toEqual(expectedCalls);
    expect(log.commits).toEqual([]);
    expect(log.statuses).toEqual([]);
  });

  it('does not store the theme when the preferences fail', async () => {
    const bridge = recorder({ save_zelvora_preferences: new Error('no') });
    await expect(run(bridge, { ...saved, theme: 'black' }, saved).promise).rejects.toThrow();
    expect(window.localStorage.getItem('zelvora.theme')).toBeNull();
  });

  it('has already committed when the scan after the save fails', async () => {
    const bridge = recorder({
      save_source_paths: { paths: ['/other'], changed: true },
      scan_library: new Error('Failed to run scan: gone'),
    });
    const { promise, log } = run(bridge, { ...saved, paths: ['/other'] }, saved);
    await expect(promise).rejects.toThrow('Failed to run scan: gone');
    expect(log.commits).toHaveLength(1);
    expect(log.statuses).toEqual([['扫描中...', '']]);
  });
});

// The settings form's data: folder-list rules, the snapshot-to-form mapping, the dirty check, the
// job summaries and the save sequence. Free of React so the rules can be tested on their own.

import { commandsOver } from '../shared/commands.js';
import { formatCount } from '../shared/format.js';
import { DEFAULT_MIN_COLUMN_WIDTH } from '../shared/grid.js';
import { storeTheme } from '../shared/theme.js';

const pathCollator = new Intl.Collator('zh-CN');

export function normalizeCloseBehavior(text) {
  return text === 'exit' || text === 'tray' || text === 'ask' ? text : 'ask';
}

function stripTrailingSeparators(path) {
  let end = path.length;
  while (end > 0 && (path[end - 1] === '/' || path[end - 1] === '\\')) end -= 1;
  return path.slice(0, end);
}

// Whether path a is path b or lies inside it. Letter case counts.
export function isSameOrNestedPath(a, b) {
  const child = stripTrailingSeparators(String(a));
  const parent = stripTrailingSeparators(String(b));
  if (child === parent) return true;
  return child.startsWith(`${parent}/`) || child.startsWith(`${parent}\\`);
}

// The folder list as the form keeps it: trimmed, without empty or repeated entries, in the
// locale's order, and without folders that lie inside another one of the list.
export function normalizeSourcePaths(list) {
  const entries = [];
  const seen = new Set();
  for (const raw of list ?? []) {
    const entry = String(raw ?? '').trim();
    if (!entry || seen.has(entry)) continue;
    seen.add(entry);
    entries.push(entry);
  }
  entries.sort(pathCollator.compare);
  let kept = [];
  for (const entry of entries) {
    if (kept.some((existing) => isSameOrNestedPath(entry, existing))) continue;
    kept = kept.filter((existing) => !isSameOrNestedPath(existing, entry));
    kept.push(entry);
  }
  return kept;
}

export function sameList(a, b) {
  if (a.length !== b.length) return false;
  return a.every((value, index) => value === b[index]);
}

function joinSummary(parts) {
  return parts.join(' · ');
}

const part = (word, value) => `${word} ${formatCount(value)}`;

export function summarizeScan(summary) {
  const parts = ['完成', part('资源', summary?.indexed)];
  if (summary?.skipped > 0) parts.push(part('异常', summary.skipped));
  if (summary?.removed > 0) parts.push(part('清理', summary.removed));
  return joinSummary(parts);
}

export function summarizeDedupe(summary) {
  const parts = ['完成', part('范围', summary?.checked), part('重复', summary?.duplicates), part('移动', summary?.moved)];
  if (summary?.skipped > 0) parts.push(part('跳过', summary.skipped));
  return joinSummary(parts);
}

export function summarizeRepair(summary) {
  const parts = ['完成', part('修复', summary?.repaired)];
  if (summary?.skipped > 0) parts.push(part('跳过', summary.skipped));
  return joinSummary(parts);
}

// Every editable setting, as the form holds it before the first load.
export const INITIAL_VALUES = Object.freeze({
  paths: [],
  xaiKey: '',
  generatedContentDir: '',
  hasGap: true,
  theme: 'white',
  minColumnWidth: DEFAULT_MIN_COLUMN_WIDTH,
  closeBehavior: 'ask',
  startupEnabled: false,
  startupDesktopBackground: false,
});

export function valuesFromSnapshot(snapshot) {
  return {
    paths: normalizeSourcePaths(Array.isArray(snapshot?.paths) ? snapshot.paths : []),
    xaiKey: typeof snapshot?.xaiKey === 'string' ? snapshot.xaiKey : '',
    generatedContentDir: typeof snapshot?.generatedContentDir === 'string' ? snapshot.generatedContentDir : '',
    hasGap: snapshot?.zelvoraHasGap === true,
    theme: snapshot?.zelvoraTheme === 'black' ? 'black' : 'white',
    minColumnWidth: Number(snapshot?.minColumnWidth) || DEFAULT_MIN_COLUMN_WIDTH,
    closeBehavior: normalizeCloseBehavior(snapshot?.windowsCloseBehavior),
    startupEnabled: Boolean(snapshot?.windowsStartupEnabled),
    startupDesktopBackground: Boolean(snapshot?.windowsStartupDesktopBackground),
  };
}

// The form's width from the range input's value: the default width when it is 0 or not a number.
export function widthFromInput(value) {
  const width = Number(value);
  return Number.isNaN(width) || width === 0 ? DEFAULT_MIN_COLUMN_WIDTH : width;
}

function changedGroups(form, saved, isWindows) {
  return {
    preferences:
      form.hasGap !== saved.hasGap || form.theme !== saved.theme || form.minColumnWidth !== saved.minColumnWidth,
    service: form.xaiKey !== saved.xaiKey || form.generatedContentDir !== saved.generatedContentDir,
    closeBehavior: isWindows && form.closeBehavior !== saved.closeBehavior,
    startup:
      isWindows &&
      (form.startupEnabled !== saved.startupEnabled || form.startupDesktopBackground !== saved.startupDesktopBackground),
    folders: !sameList(form.paths, saved.paths),
  };
}

export function isDirtyOf(form, saved, isWindows) {
  return Object.values(changedGroups(form, saved, isWindows)).some(Boolean);
}

// Sends the changed groups one command at a time, in a fixed order, and stops at the first
// failure (the promise rejects and nothing is marked saved, so everything goes again next time).
// `form` is the form of the moment Save was pressed. Once every group is written, `commit` gets
// the new saved values and the values the form takes over from the native answers; after a real
// folder change the library is scanned with the new list.
export async function saveChanges({ invoke, form, saved, isWindows, commit, setStatus, setImageCount }) {
  const commands = commandsOver(invoke);
  const groups = changedGroups(form, saved, isWindows);

  if (groups.preferences) {
    await commands.saveZelvoraPreferences({
      mode: form.hasGap ? form.theme : 'none',
      hasGap: form.hasGap,
      theme: form.theme,
      minColumnWidth: form.minColumnWidth,
    });
    storeTheme(form.theme);
  }

  if (groups.service) {
    await commands.saveXaiSettings({ xaiKey: form.xaiKey, generatedContentDir: form.generatedContentDir });
  }

  let closeBehavior = form.closeBehavior;
  if (groups.closeBehavior) {
    closeBehavior = normalizeCloseBehavior(
      await commands.saveWindowsCloseBehavior({ closeBehavior: form.closeBehavior }),
    );
  }

  let startupEnabled = form.startupEnabled;
  let startupDesktopBackground = form.startupDesktopBackground;
  if (groups.startup) {
    const stored = await commands.saveWindowsStartupSettings({
      startupEnabled: form.startupEnabled,
      startupDesktopBackground: form.startupDesktopBackground,
    });
    startupEnabled = Boolean(stored?.startupEnabled);
    startupDesktopBackground = Boolean(stored?.startupDesktopBackground);
  }

  let paths = form.paths;
  let foldersChanged = false;
  if (groups.folders) {
    const answer = await commands.saveSourcePaths({ paths: form.paths });
    paths = normalizeSourcePaths(Array.isArray(answer?.paths) ? answer.paths : []);
    foldersChanged = answer?.changed === true;
  }

  commit({
    saved: { ...form, paths, closeBehavior, startupEnabled, startupDesktopBackground },
    form: { paths, closeBehavior, startupEnabled, startupDesktopBackground },
  });

  if (foldersChanged) {
    setStatus('扫描中...', '');
    const summary = await commands.scanLibrary({ paths });
    setImageCount(summary?.total);
    setStatus(summarizeScan(summary), 'ok');
  } else {
    setStatus('保存成功', 'ok');
  }
}

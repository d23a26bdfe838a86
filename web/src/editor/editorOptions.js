// The composer's option buttons and the test for a failure that means the API key is the cause.

import { errorText } from '../shared/errors.js';
import { IMAGE_COUNTS, clampImageCount } from './editorModel.js';

// One button per row; a "pair" row stands for a landscape value and its portrait twin.
export const ASPECT_OPTIONS = Object.freeze([
  { key: 'auto', kind: 'single', values: ['auto'], label: 'Auto' },
  { key: '1:1', kind: 'single', values: ['1:1'], label: '1:1' },
  { key: '16-9', kind: 'pair', values: ['16:9', '9:16'], label: '16:9' },
  { key: '4-3', kind: 'pair', values: ['4:3', '3:4'], label: '4:3' },
  { key: '3-2', kind: 'pair', values: ['3:2', '2:3'], label: '3:2' },
  { key: '2-1', kind: 'pair', values: ['2:1', '1:2'], label: '2:1' },
  { key: '20-9', kind: 'pair', values: ['20:9', '9:20'], label: '20:9' },
]);

export const RESOLUTION_OPTIONS = Object.freeze([
  { value: '1k', label: '1K' },
  { value: '2k', label: '2K' },
]);

export const DEFAULT_ASPECT_RATIO = 'auto';

// The aspect ratio a click on the button of `key` chooses: a pair row steps through its values,
// starting at the first; an unknown key keeps the current choice.
export function nextAspectRatio(key, current) {
  const row = ASPECT_OPTIONS.find((option) => option.key === key);
  if (!row) return current;
  if (row.kind === 'single') return row.values[0];
  const index = row.values.indexOf(current);
  return index < 0 ? row.values[0] : row.values[(index + 1) % row.values.length];
}

// The text of an aspect button: a pair row shows the chosen value while it is active.
export function aspectLabel(row, current) {
  if (row.kind === 'single') return row.label;
  return row.values.includes(current) ? current : row.values[0];
}

export function nextImageCount(count) {
  const index = IMAGE_COUNTS.indexOf(clampImageCount(count));
  return IMAGE_COUNTS[(index + 1) % IMAGE_COUNTS.length];
}

const KEY_ERROR = /xai\s*key|api\s*key|key\s*(未设置|无效|失效|missing|empty|invalid|expired)/i;

export function isKeyError(error) {
  return KEY_ERROR.test(errorText(error));
}

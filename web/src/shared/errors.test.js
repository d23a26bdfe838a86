import { afterEach, describe, expect, it, vi } from 'vitest';
import { errorText, friendlyError, isCancellation, logError } from './errors.js';

describe('errorText', () => {
  it.each([
    [new Error('  boom  '), 'boom'],
    ['  text \n', 'text'],
    [null, ''],
    [undefined, ''],
    [42, '42'],
  ])('%j -> %j', (error, expected) => {
    expect(errorText(error)).toBe(expected);
  });
});

describe('isCancellation', () => {
  it.each([
    ['', true],
    [null, true],
    [undefined, true],
    ['null', true],
    ['UNDEFINED', true],
    ['The operation was ABORTED', true],
    [new Error('AbortError: gone'), true],
    ['Request Canceled by user', true],
    ['dialog cancelled', true],
    ['   ', true],
    ['Failed to open database: locked', false],
    ['nullable field', false],
  ])('%j -> %s', (error, expected) => {
    expect(isCancellation(error)).toBe(expected);
  });
});

describe('friendlyError', () => {
  const prefix = "Error invoking remote method 'edit_image_with_xai': ";
  it.each([
    ['', undefined, '操作失败'],
    [null, '保存失败', '保存失败'],
    [prefix, '保存失败', '保存失败'],
    [`${prefix}   `, undefined, '操作失败'],
    [`${prefix}Request failed: content moderation`, undefined, '内容审核未通过，请调整提示词或参考图后重试'],
    ['触发内容审核', undefined, '内容审核未通过，请调整提示词或参考图后重试'],
    ['Your QUOTA is exceeded', undefined, 'xAI 账户额度不足，请充值或调整账单后重试'],
    ['xAI key missing and quota exceeded', undefined, 'xAI 账户额度不足，请充值或调整账单后重试'],
    ['账户余额不足', undefined, 'xAI 账户额度不足，请充值或调整账单后重试'],
    ['XAI KEY is EMPTY', undefined, '请先设置 xAI Key'],
    ['xAI Key 未设置', undefined, '请先设置 xAI Key'],
    ['missing xai key', undefined, '请先设置 xAI Key'],
    ['API key missing', undefined, 'API key missing'],
    ['xai key rejected', undefined, 'xai key rejected'],
    [
      'Bad request: image_url must either be a base64-encoded image or a URL',
      undefined,
      '参考图读取失败，请重新选择图片后重试',
    ],
    [new Error(`${prefix}Failed to save: disk full`), undefined, 'Failed to save: disk full'],
    ["error invoking remote method 'x': lower case prefix stays", undefined, "error invoking remote method 'x': lower case prefix stays"],
    ['plain text error', undefined, 'plain text error'],
  ])('%j (fallback %j) -> %j', (error, fallback, expected) => {
    expect(friendlyError(error, fallback)).toBe(expected);
  });
});

describe('logError', () => {
  afterEach(() => vi.restoreAllMocks());

  it('logs with and without context, never a cancellation', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const error = new Error('boom');
    logError(error, 'Failed to load zelvora page');
    logError('plain');
    logError('user aborted', 'Failed to load zelvora page');
    logError(null, 'ctx');
    expect(spy.mock.calls).toEqual([['Failed to load zelvora page', error], ['plain']]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridge } from '../test/standInBridge.js';
import {
  attachmentSource,
  clampImageCount,
  createEditorMessage,
  fromReferenceImages,
  fromStoredMessages,
  isInlineImageSource,
  mergeAttachments,
  toEditorAttachment,
  toStoredAttachments,
  toStoredMessages,
  toggleAttachment,
} from './editorModel.js';
import { aspectLabel, ASPECT_OPTIONS, isKeyError, nextAspectRatio, nextImageCount } from './editorOptions.js';

beforeEach(() => {
  installBridge();
});

afterEach(() => {
  vi.restoreAllMocks();
});

const a = (path, label = '') => ({ path, label, dataUrl: '' });

describe('clampImageCount', () => {
  it.each([
    [undefined, 1],
    [null, 1],
    ['', 1],
    ['abc', 1],
    [Number.POSITIVE_INFINITY, 1],
    ['3', 3],
    [2.5, 3],
    [1.49, 1],
    [0, 1],
    [-2, 1],
    [9, 4],
  ])('%j gives %i', (value, expected) => {
    expect(clampImageCount(value)).toBe(expected);
  });
});

describe('createEditorMessage', () => {
  it('fills a pending placeholder with defaults', () => {
    const message = createEditorMessage('assistant', null, undefined, { pending: true });
    expect(message).toMatchObject({
      role: 'assistant',
      content: '',
      attachments: [],
      pending: true,
      tone: '',
      aspectRatio: null,
      resolution: null,
      imageCount: 1,
    });
    expect(message.id).toMatch(/^\d+-[0-9a-f]+$/);
  });

  it('copies its attachments and keeps the options of a user message', () => {
    const given = [a('/x.jpg', 'x')];
    const message = createEditorMessage('user', 'sky', given, {
      pending: 'yes',
      aspectRatio: 'auto',
      resolution: '',
      imageCount: '2',
    });
    expect(message.attachments).toEqual(given);
    expect(message.attachments[0]).not.toBe(given[0]);
    expect(message).toMatchObject({ pending: false, aspectRatio: 'auto', resolution: null, imageCount: 2 });
  });

  it('gives two messages of the same millisecond different ids', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1700000000000);
    const first = createEditorMessage('user', 'a');
    const second = createEditorMessage('user', 'a');
    expect(first.id.startsWith('1700000000000-')).toBe(true);
    expect(first.id).not.toBe(second.id);
  });
});

describe('attachments', () => {
  it.each([
    [null, undefined],
    [{ path: '' }, undefined],
    [{ path: '/p/a.png' }, { path: '/p/a.png', label: 'a.png', dataUrl: '' }],
    [{ path: 'C:\\p\\b.png', label: 'B', dataUri: 'data:image/png;base64,AA' }, { path: 'C:\\p\\b.png', label: 'B', dataUrl: 'data:image/png;base64,AA' }],
    [{ path: '/c.png', dataUrl: 'u1', dataUri: 'u2' }, { path: '/c.png', label: 'c.png', dataUrl: 'u1' }],
  ])('toEditorAttachment(%j)', (record, expected) => {
    expect(toEditorAttachment(record)).toEqual(expected);
  });

  it('takes the image source from dataUrl, dataUri, else the asset URL of the path', () => {
    expect(attachmentSource({ path: '/a.png', dataUrl: 'data:x' })).toBe('data:x');
    expect(attachmentSource({ path: '/a.png', dataUri: 'data:y' })).toBe('data:y');
    expect(attachmentSource({ path: '/a b.png' })).toBe('http://asset.test/%2Fa%20b.png');
  });

  it.each([
    ['not a list', {}, []],
    ['null', null, []],
    [
      'a list',
      [{ path: '/a.png', label: 'A', dataUrl: 'data:z' }, { label: 'no path' }, { path: '/dir/b.png', label: '' }],
      [
        { path: '/a.png', label: 'A' },
        { path: '/dir/b.png', label: 'b.png' },
      ],
    ],
  ])('toStoredAttachments of %s', (_, value, expected) => {
    expect(toStoredAttachments(value)).toEqual(expected);
  });

  it.each([
    ['nothing', null, []],
    ['one record', { path: '/a.png', dataUri: 'data:image/png;base64,AA' }, [{ path: '/a.png', label: 'a.png', dataUrl: 'data:image/png;base64,AA' }]],
    ['a list with a record without path', [{ path: '/b.png', dataUri: 'd' }, { dataUri: 'e' }], [{ path: '/b.png', label: 'b.png', dataUrl: 'd' }]],
  ])('fromReferenceImages of %s', (_, value, expected) => {
    expect(fromReferenceImages(value)).toEqual(expected);
  });

  it('merges a, b, a again, c, d into a with its later label, b, c', () => {
    const merged = mergeAttachments([a('/a', 'first'), a('/b'), a('/a', 'later'), { label: 'none' }, a('/c'), a('/d')]);
    expect(merged.map((x) => [x.path, x.label])).toEqual([
      ['/a', 'later'],
      ['/b', 'b'],
      ['/c', 'c'],
    ]);
  });

  it.each([
    ['removes an image that is there', [a('/a'), a('/b')], a('/b'), ['/a']],
    ['adds one that is not', [a('/a')], a('/b'), ['/a', '/b']],
    ['leaves a full list without it unchanged', [a('/a'), a('/b'), a('/c')], a('/d'), ['/a', '/b', '/c']],
  ])('toggleAttachment %s', (_, list, attachment, expected) => {
    const before = JSON.stringify(list);
    expect(toggleAttachment(list, attachment).map((x) => x.path)).toEqual(expected);
    expect(JSON.stringify(list)).toBe(before);
  });

  it.each([
    ['DATA:IMAGE/PNG;BASE64,iVBORw0KGgo=', true],
    ['data:image/svg+xml;base64,PHN2Zz4=', true],
    ['HTTPS://example.com/a.png', true],
    ['http://127.0.0.1:4000/asset/a.png', false],
    ['http://asset.test/%2Fa.png', false],
    ['data:image/png,rawbytes', false],
    ['data:text/plain;base64,AA', false],
    ['', false],
    [undefined, false],
  ])('isInlineImageSource(%j) is %s', (value, expected) => {
    expect(isInlineImageSource(value)).toBe(expected);
  });
});

describe('stored messages', () => {
  it('keeps user and assistant messages, tone "error" only, and clamps the counts', () => {
    const stored = [
      { id: '1', role: 'user', content: 'p', attachments: [{ path: '/a.png', label: null }], tone: null, aspectRatio: 'auto', resolution: null, imageCount: 9 },
      { id: '2', role: 'system', content: 's', attachments: [] },
      { id: '3', role: 'assistant', content: 'x', attachments: 'bad', tone: 'warning', aspectRatio: null, resolution: '2k', imageCount: null },
      { id: '4', role: 'assistant', content: 'e', attachments: [], tone: 'error' },
    ];
    expect(fromStoredMessages(stored)).toEqual([
      { id: '1', role: 'user', content: 'p', attachments: [{ path: '/a.png', label: 'a.png' }], pending: false, tone: '', aspectRatio: 'auto', resolution: null, imageCount: 4 },
      { id: '3', role: 'assistant', content: 'x', attachments: [], pending: false, tone: '', aspectRatio: null, resolution: '2k', imageCount: 1 },
      { id: '4', role: 'assistant', content: 'e', attachments: [], pending: false, tone: 'error', imageCount: 1 },
    ]);
    expect(fromStoredMessages(null)).toEqual([]);
  });

  it('drops the pending placeholder and writes the stored keys in order with nulls', () => {
    const user = createEditorMessage('user', 'p', [{ path: '/a.png', label: 'A', dataUrl: 'data:q' }], { aspectRatio: 'auto', imageCount: 2 });
    const placeholder = createEditorMessage('assistant', '', undefined, { pending: true });
    const failed = createEditorMessage('assistant', 'bad', undefined, { tone: 'error' });
    const stored = toStoredMessages([user, placeholder, failed]);
    expect(stored).toEqual([
      { id: user.id, role: 'user', content: 'p', attachments: [{ path: '/a.png', label: 'A' }], tone: null, aspectRatio: 'auto', resolution: null, imageCount: 2 },
      { id: failed.id, role: 'assistant', content: 'bad', attachments: [], tone: 'error', aspectRatio: null, resolution: null, imageCount: 1 },
    ]);
    expect(Object.keys(stored[0])).toEqual(['id', 'role', 'content', 'attachments', 'tone', 'aspectRatio', 'resolution', 'imageCount']);
  });
});

describe('option buttons', () => {
  it.each([
    ['16-9', 'auto', '16:9'],
    ['16-9', '16:9', '9:16'],
    ['16-9', '9:16', '16:9'],
    ['16-9', '4:3', '16:9'],
    ['auto', '9:16', 'auto'],
    ['1:1', 'auto', '1:1'],
    ['nope', '3:2', '3:2'],
  ])('nextAspectRatio(%s, %s) is %s', (key, current, expected) => {
    expect(nextAspectRatio(key, current)).toBe(expected);
  });

  it('labels a pair button with the chosen value only while it is active', () => {
    const row = ASPECT_OPTIONS.find((option) => option.key === '16-9');
    expect(aspectLabel(row, '9:16')).toBe('9:16');
    expect(aspectLabel(row, '4:3')).toBe('16:9');
    expect(aspectLabel(ASPECT_OPTIONS[0], 'auto')).toBe('Auto');
  });

  it.each([
    [1, 2],
    [3, 4],
    [4, 1],
    [null, 2],
    [7, 1],
  ])('nextImageCount(%j) is %i', (count, expected) => {
    expect(nextImageCount(count)).toBe(expected);
  });
});

describe('isKeyError', () => {
  it.each([
    ['xAI Key 未设置', true],
    ['xAI Key 无效或已失效', true],
    ['XAI  KEY missing', true],
    [new Error('API key invalid'), true],
    ['key expired', true],
    ['the keyboard broke', false],
    ['xAI 请求超时，请稍后重试', false],
    [null, false],
  ])('%j is %s', (error, expected) => {
    expect(isKeyError(error)).toBe(expected);
  });
});

// The editor's records: conversation messages, the images attached to them, and their stored form
// (the editor-session files). Pure functions: each returns new records and leaves its arguments
// as they were.

import { toAssetUrl } from '../shared/bridge.js';
import { fileNameOf } from '../shared/format.js';

// Most reference images in the composer (and most result images moved into it).
export const ATTACHMENT_LIMIT = 3;
export const IMAGE_COUNTS = Object.freeze([1, 2, 3, 4]);

const INLINE_DATA_URI = /^data:image\/[a-z0-9.+-]+;base64,/i;
const HTTPS_URL = /^https:\/\//i;

function text(value) {
  return value === null || value === undefined ? '' : String(value);
}

function optionalText(value) {
  return value === null || value === undefined || value === '' ? null : value;
}

function copyAttachment(attachment) {
  return { ...attachment };
}

// A message id: its creation time in milliseconds, a hyphen and random hexadecimal digits.
function messageId() {
  return `${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

export function clampImageCount(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return 1;
  return Math.min(4, Math.max(1, Math.round(n)));
}

export function createEditorMessage(role, content, attachments, options = {}) {
  return {
    id: messageId(),
    role,
    content: text(content),
    attachments: Array.isArray(attachments) ? attachments.map(copyAttachment) : [],
    pending: options?.pending === true,
    tone: options?.tone || '',
    aspectRatio: optionalText(options?.aspectRatio),
    resolution: optionalText(options?.resolution),
    imageCount: clampImageCount(options?.imageCount),
  };
}

export function toEditorAttachment(record) {
  const path = text(record?.path);
  if (!path) return undefined;
  return {
    path,
    label: text(record.label) || fileNameOf(path),
    dataUrl: text(record.dataUrl) || text(record.dataUri),
  };
}

export function attachmentSource(attachment) {
  return attachment?.dataUrl || attachment?.dataUri || toAssetUrl(attachment?.path || '');
}

export function isInlineImageSource(value) {
  const source = text(value);
  return INLINE_DATA_URI.test(source) || HTTPS_URL.test(source);
}

export function toStoredAttachments(value) {
  if (!Array.isArray(value)) return [];
  return value
    .filter((entry) => text(entry?.path) !== '')
    .map((entry) => ({ path: text(entry.path), label: text(entry.label) || fileNameOf(entry.path) }));
}

export function fromStoredMessages(list) {
  if (!Array.isArray(list)) return [];
  return list
    .filter((message) => message?.role === 'user' || message?.role === 'assistant')
    .map((message) => ({
      ...message,
      pending: false,
      tone: message.tone === 'error' ? 'error' : '',
      attachments: toStoredAttachments(message.attachments),
      imageCount: clampImageCount(message.imageCount),
    }));
}

export function toStoredMessages(list) {
  return list
    .filter((message) => !message.pending)
    .map((message) => ({
      id: message.id,
      role: message.role,
      content: text(message.content),
      attachments: toStoredAttachments(message.attachments),
      tone: message.tone || null,
      aspectRatio: optionalText(message.aspectRatio),
      resolution: optionalText(message.resolution),
      imageCount: clampImageCount(message.imageCount),
    }));
}

export function fromReferenceImages(value) {
  let list = [];
  if (Array.isArray(value)) list = value;
  else if (value !== null && value !== undefined) list = [value];
  return list
    .map((entry) => toEditorAttachment({ path: entry?.path, dataUri: entry?.dataUri }))
    .filter(Boolean);
}

// The first record of each path keeps its place; a later record of the same path replaces its
// content there. Places beyond the limit are dropped.
export function mergeAttachments(list) {
  const places = new Map();
  for (const entry of list) {
    const attachment = toEditorAttachment(entry);
    if (attachment) places.set(attachment.path, attachment);
  }
  return [...places.values()].slice(0, ATTACHMENT_LIMIT);
}

export function toggleAttachment(list, attachment) {
  const path = attachment?.path;
  if (list.some((entry) => entry.path === path)) return list.filter((entry) => entry.path !== path);
  return mergeAttachments([...list, attachment]);
}

export function fileNameOf(path) {
  const text = String(path ?? '');
  const cut = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
  const name = text.slice(cut + 1);
  return name || 'image';
}

const countFormat = new Intl.NumberFormat('zh-CN');

export function formatCount(value) {
  const n = Number(value || 0);
  return countFormat.format(Number.isFinite(n) ? n : 0);
}

export function joinClasses(...parts) {
  return parts.filter((part) => part !== '' && part !== false && part !== null && part !== undefined).join(' ');
}

const EDGE_WHITE_SPACE = /^\p{White_Space}+|\p{White_Space}+$/gu;

// The text without the Unicode white space at both of its ends.
export function trimText(value) {
  return String(value ?? '').replace(EDGE_WHITE_SPACE, '');
}

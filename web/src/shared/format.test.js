import { describe, expect, it } from 'vitest';
import { fileNameOf, formatCount, joinClasses } from './format.js';

describe('fileNameOf', () => {
  it.each([
    ['/home/a/photo.jpg', 'photo.jpg'],
    ['C:\\Users\\a\\Pictures\\cat.png', 'cat.png'],
    ['C:\\mixed/dir\\last.webp', 'last.webp'],
    ['/home/a/dir/', 'image'],
    ['C:\\dir\\', 'image'],
    ['', 'image'],
    [undefined, 'image'],
    ['plain.gif', 'plain.gif'],
  ])('%j -> %j', (path, expected) => {
    expect(fileNameOf(path)).toBe(expected);
  });
});

describe('formatCount', () => {
  it.each([
    [1234567, '1,234,567'],
    [12345, '12,345'],
    [999, '999'],
    ['2048', '2,048'],
    [0, '0'],
    [null, '0'],
    [undefined, '0'],
  ])('%j -> %j', (value, expected) => {
    expect(formatCount(value)).toBe(expected);
  });
});

describe('joinClasses', () => {
  it('keeps only the given parts, joined by single blanks', () => {
    expect(joinClasses('a', '', false, null, undefined, 'b', 'c d')).toBe('a b c d');
    expect(joinClasses()).toBe('');
    expect(joinClasses(false && 'x', 'y')).toBe('y');
  });
});

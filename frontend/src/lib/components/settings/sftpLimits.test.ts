import { describe, expect, it } from 'vitest';
import { IMAGE_LIMIT, TEXT_LIMIT, limitToStore, readLimit } from './sftpLimits';

describe('reading a stored viewer limit', () => {
  it.each<[string | null, number, number]>([
    [null, 512, 20],
    ['', 512, 20],
    ['0', 512, 20],
    ['-4', 512, 20],
    ['abc', 512, 20],
    ['1.5', 512, 20],
    ['12', 12, 12],
    [' 30 ', 30, 30],
    ['32', 32, 32],
    ['33', 33, 32],
    ['40000', 32768, 32],
    ['99999999999999999999', 512, 20],
  ])('%j reads as %d KB and %d MB', (stored, kb, mb) => {
    expect(readLimit(stored, TEXT_LIMIT)).toBe(kb);
    expect(readLimit(stored, IMAGE_LIMIT)).toBe(mb);
  });
});

describe('storing a typed viewer limit', () => {
  it.each<[string, string | null, string | null]>([
    ['0', '0', '0'],
    ['', '', ''],
    ['  ', '', ''],
    ['x', null, null],
    ['64', '64', '32'],
    ['2048.7', '2048', '32'],
    ['50000', '32768', '32'],
    ['-1', '-1', '-1'],
  ])('%j stores %j as text limit and %j as image limit', (typed, text, image) => {
    expect(limitToStore(typed, TEXT_LIMIT)).toBe(text);
    expect(limitToStore(typed, IMAGE_LIMIT)).toBe(image);
  });

  it('a stored 0 reads back as the default', () => {
    expect(readLimit(limitToStore('0', TEXT_LIMIT), TEXT_LIMIT)).toBe(512);
  });
});

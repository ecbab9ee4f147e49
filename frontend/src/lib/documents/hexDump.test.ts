import { describe, expect, it } from 'vitest';
import { cardSize, hexDump, qualifiesForHex, textLimitBytes, HEX_MAX_BYTES } from './hexDump';

describe('hexDump', () => {
  it('a 100-byte file is seven lines, the last one padded', () => {
    const bytes = Uint8Array.from({ length: 100 }, (_, i) => i + 0x20);
    const lines = hexDump(bytes).split('\n');
    expect(lines).toHaveLength(7);
    expect(lines[0]).toBe('00000000  20 21 22 23 24 25 26 27  28 29 2a 2b 2c 2d 2e 2f  | !"#$%&\'()*+,-./|');
    expect(lines[6]).toBe('00000060  80 81 82 83                                       |....            |');
    for (const line of lines) expect(line).toHaveLength(lines[0]!.length);
  });

  it('an empty file has no lines', () => expect(hexDump(new Uint8Array())).toBe(''));

  it.each<[string | null, number]>([
    [null, 512 * 1024],
    ['', 512 * 1024],
    ['0', 512 * 1024],
    ['-5', 512 * 1024],
    ['abc', 512 * 1024],
    ['2048', 2048 * 1024],
  ])('text limit from %j → %d', (v, n) => expect(textLimitBytes(v)).toBe(n));

  it.each<[number, number, boolean]>([
    [0, 512 * 1024, false],
    [1, 512 * 1024, true],
    [512 * 1024, 512 * 1024, true],
    [512 * 1024 + 1, 512 * 1024, false],
    [HEX_MAX_BYTES, 32 * 1024 * 1024, true],
    [HEX_MAX_BYTES + 1, 32 * 1024 * 1024, false],
  ])('%d bytes with limit %d qualifies: %s', (size, limit, ok) => expect(qualifiesForHex(size, limit)).toBe(ok));

  it.each([
    [100, '100 B'],
    [1536, '1.5 KB'],
    [3 * 1024 * 1024, '3.00 MB'],
  ])('card size %d → %s', (n, s) => expect(cardSize(n)).toBe(s));
});

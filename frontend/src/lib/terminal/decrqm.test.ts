import { describe, expect, it } from 'vitest';
import { splitDecrqm } from './decrqm';

const enc = new TextEncoder();
const dec = new TextDecoder();
const bytes = (s: string) => enc.encode(s);
const text = (b: Uint8Array | null) => (b === null ? null : dec.decode(b));

describe('splitDecrqm', () => {
  it.each<[string, string, string, string | null]>([
    ['plain text', 'hello world', 'hello world', null],
    ['mode 2026 is answered by the emulator', 'a\x1b[?2026$pb', 'a\x1b[?2026$pb', null],
    ['mode 2027 is cut and answered', 'a\x1b[?2027$pb', 'ab', '\x1b[?2027;0$y'],
    ['mode 2048 is cut and answered', '\x1b[?2048$p', '', '\x1b[?2048;0$y'],
    ['first parameter decides: 1;2 stays', '\x1b[?1;2$p', '\x1b[?1;2$p', null],
    ['first parameter decides: 2027;1 is answered with its params', 'x\x1b[?2027;1$p', 'x', '\x1b[?2027;1;0$y'],
    ['several queries give joined replies', '\x1b[?2027$p-\x1b[?25$p-\x1b[?9999$p.', '-\x1b[?25$p-.', '\x1b[?2027;0$y\x1b[?9999;0$y'],
    ['ANSI (non-private) query is not touched', '\x1b[4$p', '\x1b[4$p', null],
    ['no params is no query', '\x1b[?$p', '\x1b[?$p', null],
    ['a letter in the params is no query', '\x1b[?20a7$p', '\x1b[?20a7$p', null],
    ['other sequences around a query survive', '\x1b[31mred\x1b[?7727$p\x1b[0m', '\x1b[31mred\x1b[0m', '\x1b[?7727;0$y'],
    ['a query cut by the chunk end passes unanswered', 'abc\x1b[?2027$', 'abc\x1b[?2027$', null],
    ['a query cut before "$" passes unanswered', '\x1b[?2027', '\x1b[?2027', null],
  ])('%s', (_, input, out, reply) => {
    const r = splitDecrqm(bytes(input));
    expect(text(r.data)).toBe(out);
    expect(text(r.reply)).toBe(reply);
  });

  it('passes a chunk without ESC, or with nothing to answer, on as the same object', () => {
    const plain = bytes('no escape here');
    expect(splitDecrqm(plain).data).toBe(plain);
    const kept = bytes('\x1b[?2026$p');
    expect(splitDecrqm(kept).data).toBe(kept);
  });

  it('keeps multi-byte characters that straddle the cut intact', () => {
    const input = new Uint8Array([...bytes('ä\x1b[?2027$p'), 0xe2, 0x82]); // "€" cut after two bytes
    const r = splitDecrqm(input);
    expect([...r.data]).toEqual([0xc3, 0xa4, 0xe2, 0x82]);
  });
});

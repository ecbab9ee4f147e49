import { describe, expect, it } from 'vitest';
import { splitDecscnm } from './decscnm';

describe('splitDecscnm', () => {
  it.each<[string, string, string, boolean | null]>([
    ['no switch', 'closed\r\n', 'closed\r\n', null],
    ['on', '\x1b[?5hSession closed', 'Session closed', true],
    ['off', 'x\x1b[?5l', 'x', false],
    ['the last switch wins', '\x1b[?5ha\x1b[?5lb', 'ab', false],
    ['other private modes stay', '\x1b[?25l\x1b[?5h', '\x1b[?25l', true],
    ['mode 55 is not DECSCNM', '\x1b[?55h', '\x1b[?55h', null],
  ])('%s', (_, input, text, inverted) => {
    expect(splitDecscnm(input)).toEqual({ text, inverted });
  });
});

import { Text } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { lineSeparatorOf, revealOffset } from './editorDoc';

const fifty = Text.of(Array.from({ length: 50 }, (_, i) => `line ${i + 1}`));

describe('revealOffset', () => {
  it.each<[string, number, number | undefined, { line: number; col: number }]>([
    ['line 10 000 of a 50-line file is line 50', 10_000, undefined, { line: 50, col: 1 }],
    ['a column past the line end is the line end', 3, 99, { line: 3, col: 7 }],
    ['line 0 is line 1', 0, 2, { line: 1, col: 2 }],
    ['a plain line and column', 12, 4, { line: 12, col: 4 }],
  ])('%s', (_why, line, column, expected) => {
    const at = revealOffset(fifty, line, column);
    const l = fifty.lineAt(at);
    expect({ line: l.number, col: at - l.from + 1 }).toEqual(expected);
  });
});

describe('lineSeparatorOf', () => {
  it.each<[string, string, string | undefined]>([
    ['a file of CRLF lines keeps CRLF', 'a\r\nb\r\n', '\r\n'],
    ['line feeds', 'a\nb\n', undefined],
    ['mixed endings are written as line feeds', 'a\r\nb\n', undefined],
    ['one line', 'abc', undefined],
  ])('%s', (_why, text, expected) => {
    expect(lineSeparatorOf(text)).toBe(expected);
  });
});

import { describe, expect, it } from 'vitest';
import { pasteLineCount, unguardedPasteLines } from './pasteGuard';

describe('pasteLineCount', () => {
  it.each<[string, string, number]>([
    ['empty', '', 0],
    ['one line', 'ls -la', 1],
    ['one trailing LF is ignored', 'ls -la\n', 1],
    ['one trailing CR LF is ignored', 'ls -la\r\n', 1],
    ['CR LF is one break', 'a\r\nb', 2],
    ['lone CR is a break', 'a\rb', 2],
    ['LF CR is two breaks', 'a\n\rb', 3],
    ['only one trailing break is ignored', 'a\n\n', 2],
    ['three lines', 'a\nb\r\nc\n', 3],
    ['a single line break', '\n', 1],
  ])('%s', (_, text, expected) => {
    expect(pasteLineCount(text)).toBe(expected);
  });
});

describe('unguardedPasteLines', () => {
  it.each<[string, string, boolean, boolean, number]>([
    ['one command with a trailing break goes at once', 'make\n', true, false, 0],
    ['two lines across CR LF ask about two', 'cd /tmp\r\nrm -rf x', true, false, 2],
    ['bracketed paste on never asks', 'a\nb\nc', true, true, 0],
    ['setting off never asks', 'a\nb\nc', false, false, 0],
    ['empty text never asks', '', true, false, 0],
    ['three lines ask about three', 'a\nb\nc\n', true, false, 3],
  ])('%s', (_, text, warn, bracketedPaste, expected) => {
    expect(unguardedPasteLines(text, { warn, bracketedPaste })).toBe(expected);
  });
});

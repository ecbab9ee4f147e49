import { describe, expect, it, vi } from 'vitest';
import type { ClipboardNoteKind } from './clipboardNote';
import { setBridge } from '../bridge/runtime';
import { appError, fakeBridge } from '../../test-utils/fakeBridge';
import {
  readClipboardImage,
  copyText,
  osc52Provider,
  pasteText,
  readClipboardText,
  systemClipboard,
  writeClipboardText,
  type TextClipboard,
} from './clipboardService';

function fakeClipboard(content: string | Error, writeFails = false) {
  const written: string[] = [];
  const clipboard: TextClipboard = {
    readText: () => (content instanceof Error ? Promise.reject(content) : Promise.resolve(content)),
    writeText: (text) => {
      if (writeFails) return Promise.reject(new Error('denied'));
      written.push(text);
      return Promise.resolve();
    },
  };
  return { clipboard, written };
}

function noteLog() {
  const notes: [ClipboardNoteKind, number | undefined][] = [];
  return { notes, sink: (kind: ClipboardNoteKind, n?: number) => notes.push([kind, n]) };
}

describe('reading and writing', () => {
  it('tells a failed read from an empty clipboard', async () => {
    expect(await readClipboardText(fakeClipboard('').clipboard)).toEqual({ ok: true, text: '' });
    expect(await readClipboardText(fakeClipboard(new Error('no')).clipboard)).toEqual({ ok: false });
    expect(await readClipboardText(null)).toEqual({ ok: false });
  });

  it('reports whether a write landed', async () => {
    expect(await writeClipboardText('x', fakeClipboard('').clipboard)).toBe(true);
    expect(await writeClipboardText('x', fakeClipboard('', true).clipboard)).toBe(false);
    expect(await writeClipboardText('x', null)).toBe(false);
  });
});

describe('copyText', () => {
  it.each<[string, string, boolean, boolean, [ClipboardNoteKind, number | undefined][], string[]]>([
    ['empty text does nothing', '', false, false, [], []],
    ['copied with the character count', 'héllo', false, false, [['copied', 5]], ['héllo']],
    ['characters, not UTF-16 units', '😀a', false, false, [['copied', 2]], ['😀a']],
    ['silent copy shows nothing on success', 'abc', true, false, [], ['abc']],
    ['failure always shows', 'abc', false, true, [['copyFailed', undefined]], []],
    ['failure shows even when silent', 'abc', true, true, [['copyFailed', undefined]], []],
  ])('%s', async (_, text, silent, fails, expectedNotes, expectedWritten) => {
    const { clipboard, written } = fakeClipboard('', fails);
    const { notes, sink } = noteLog();
    await copyText(text, sink, { silent, clipboard });
    expect(notes).toEqual(expectedNotes);
    expect(written).toEqual(expectedWritten);
  });
});

describe('pasteText', () => {
  it.each<[string, string | Error, string | null, [ClipboardNoteKind, number | undefined][]]>([
    ['text is returned', 'ls\n', 'ls\n', []],
    ['empty clipboard shows pasteEmpty', '', null, [['pasteEmpty', undefined]]],
    ['failed read shows pasteFailed', new Error('denied'), null, [['pasteFailed', undefined]]],
  ])('%s', async (_, content, expected, expectedNotes) => {
    const { notes, sink } = noteLog();
    expect(await pasteText(sink, fakeClipboard(content).clipboard)).toBe(expected);
    expect(notes).toEqual(expectedNotes);
  });
});

describe('OSC 52 provider', () => {
  it('reads and writes through the clipboard and never throws', async () => {
    const ok = fakeClipboard('remote wants this');
    const provider = osc52Provider(() => ok.clipboard);
    expect(await provider.readText()).toBe('remote wants this');
    await provider.writeText('c', 'from remote');
    expect(ok.written).toEqual(['from remote']);

    const failing = fakeClipboard(new Error('denied'), true);
    const broken = osc52Provider(() => failing.clipboard);
    expect(await broken.readText()).toBe('');
    await expect(broken.writeText('c', 'x')).resolves.toBeUndefined();
  });

  it('looks the clipboard up at each use', async () => {
    const get = vi.fn(() => null);
    const provider = osc52Provider(get);
    await provider.readText();
    await provider.readText();
    expect(get).toHaveBeenCalledTimes(2);
  });
});

describe('the desktop clipboard goes through the backend', () => {
  it('keeps an empty clipboard apart from a failed read, and a refused write apart from a landed one', async () => {
    const held = { text: '', writable: true, readable: true };
    const bridge = fakeBridge({
      'App.ClipboardGetText': () => {
        if (!held.readable) throw appError('SYS_000', 'clipboard could not be read');
        return held.text;
      },
      'App.ClipboardSetText': (text) => {
        if (held.writable) held.text = text as string;
        return held.writable;
      },
    });
    setBridge(bridge);
    const clipboard = systemClipboard(true);
    expect(await readClipboardText(clipboard)).toEqual({ ok: true, text: '' });
    expect(await writeClipboardText('uname -a', clipboard)).toBe(true);
    expect(await readClipboardText(clipboard)).toEqual({ ok: true, text: 'uname -a' });
    held.readable = false;
    expect(await readClipboardText(clipboard)).toEqual({ ok: false });
    held.writable = false;
    expect(await writeClipboardText('x', clipboard)).toBe(false);
  });
});

describe('readClipboardImage in a browser', () => {
  const item = (types: Record<string, Uint8Array>) =>
    ({
      types: Object.keys(types),
      getType: async (type: string) => new Blob([(types[type] ?? new Uint8Array()) as unknown as BlobPart]),
    }) as unknown as ClipboardItem;

  it.each<[string, (() => Promise<ClipboardItems>) | undefined, unknown]>([
    ['a PNG on the clipboard', async () => [item({ 'text/plain': new Uint8Array([65]) }), item({ 'image/png': new Uint8Array([1, 2, 3]) })], { base64: 'AQID', ext: 'png', name: '', bytes: 3 }],
    ['text only', async () => [item({ 'text/plain': new Uint8Array([65]) })], null],
    ['reading refused: no picture, no error', async () => Promise.reject(new DOMException('denied', 'NotAllowedError')), null],
    ['no clipboard API at all', undefined, null],
  ])('%s', async (_name, read, expected) => {
    expect(await readClipboardImage(false, read ? { read } : undefined)).toEqual(expected);
  });
});

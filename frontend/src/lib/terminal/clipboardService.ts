// Text clipboard of the terminals. Reads tell a failed read from an empty
// clipboard; writes report whether they landed. Nothing here throws.
//
// In the desktop windows the system clipboard is reached through the
// backend: the web view's own clipboard interface refuses whenever the
// window is not focused. A browser page has only its own.

import { App } from '../bridge/generated';
import type { ClipboardImage } from '../bridge/models';
import { isDesktop } from '../shell';
import type { ClipboardNoteKind } from './clipboardNote';

export interface TextClipboard {
  readText(): Promise<string>;
  writeText(text: string): Promise<void>;
}

export type ClipboardRead = { ok: true; text: string } | { ok: false };

/** The system clipboard through the backend; a refused write rejects. */
export const backendClipboard: TextClipboard = {
  readText: () => App.ClipboardGetText(),
  async writeText(text: string): Promise<void> {
    if (!(await App.ClipboardSetText(text))) throw new Error('the clipboard could not be written');
  },
};

/** The clipboard this window uses for text. */
export function systemClipboard(desktop: boolean = isDesktop()): TextClipboard | null {
  if (desktop) return backendClipboard;
  return typeof navigator !== 'undefined' && navigator.clipboard ? navigator.clipboard : null;
}

const pageClipboard = (): TextClipboard | null => systemClipboard();

export async function readClipboardText(clipboard: TextClipboard | null = pageClipboard()): Promise<ClipboardRead> {
  if (!clipboard) return { ok: false };
  try {
    const text = await clipboard.readText();
    return { ok: true, text: typeof text === 'string' ? text : '' };
  } catch {
    return { ok: false };
  }
}

export async function writeClipboardText(text: string, clipboard: TextClipboard | null = pageClipboard()): Promise<boolean> {
  if (!clipboard) return false;
  try {
    await clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export type NoteSink = (kind: ClipboardNoteKind, n?: number) => void;

/**
 * The one copy routine: empty text does nothing; otherwise the text is
 * written and the outcome shown — "copied" with the character count (unless
 * silent), "copyFailed" always.
 */
export async function copyText(
  text: string,
  note: NoteSink,
  options: { silent?: boolean; clipboard?: TextClipboard | null } = {},
): Promise<boolean> {
  if (text === '') return false;
  const ok = await writeClipboardText(text, options.clipboard === undefined ? pageClipboard() : options.clipboard);
  if (!ok) note('copyFailed');
  else if (!options.silent) note('copied', [...text].length);
  return ok;
}

/** What a paste is to send: the text, or null after the failure or emptiness was shown. */
export async function pasteText(note: NoteSink, clipboard: TextClipboard | null = pageClipboard()): Promise<string | null> {
  const read = await readClipboardText(clipboard);
  if (!read.ok) {
    note('pasteFailed');
    return null;
  }
  if (read.text === '') {
    note('pasteEmpty');
    return null;
  }
  return read.text;
}

/** The provider the clipboard addon uses for OSC 52 reads and writes. */
export function osc52Provider(clipboard: () => TextClipboard | null = pageClipboard) {
  return {
    async readText(): Promise<string> {
      const read = await readClipboardText(clipboard());
      return read.ok ? read.text : '';
    },
    async writeText(_selection: string, text: string): Promise<void> {
      await writeClipboardText(text, clipboard());
    },
  };
}

/** The picture part of a clipboard: the PNG a paste would put on the host. */
export interface PictureClipboard {
  read(): Promise<ClipboardItems>;
}

function base64Of(bytes: Uint8Array): string {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

/**
 * The picture on the clipboard, or null when there is none. On the desktop
 * the backend reads the system clipboard (a failure is an error); in a
 * browser the page asks the browser, and a clipboard it may not read counts
 * as holding no picture, so the text paste goes on without a word.
 */
export async function readClipboardImage(
  desktop: boolean = isDesktop(),
  browser: PictureClipboard | undefined = typeof navigator !== 'undefined' ? navigator.clipboard : undefined,
): Promise<ClipboardImage | null> {
  if (desktop) return (await App.ClipboardImage()) ?? null;
  if (!browser?.read) return null;
  try {
    for (const item of await browser.read()) {
      if (!item.types.includes('image/png')) continue;
      const bytes = new Uint8Array(await (await item.getType('image/png')).arrayBuffer());
      return bytes.length > 0 ? { base64: base64Of(bytes), ext: 'png', name: '', bytes: bytes.length } : null;
    }
  } catch {
    // not allowed, or nothing readable
  }
  return null;
}

// The badge that reports a clipboard operation. A "copied" badge stays
// 1400 ms, every other one 3000 ms; a new badge replaces the old one and
// restarts the timer.

export type ClipboardNoteKind = 'copied' | 'copyFailed' | 'pasteEmpty' | 'pasteFailed';

export interface ClipboardNoteState {
  kind: ClipboardNoteKind;
  /** Characters copied ("copied" only). */
  n: number;
}

export const COPIED_NOTE_MS = 1400;
export const OTHER_NOTE_MS = 3000;

export function noteDuration(kind: ClipboardNoteKind): number {
  return kind === 'copied' ? COPIED_NOTE_MS : OTHER_NOTE_MS;
}

/** The catalogue key of a badge's text. */
export function noteTextKey(kind: ClipboardNoteKind): `clipboard.${ClipboardNoteKind}` {
  return `clipboard.${kind}`;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
}

export const realTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (id) => globalThis.clearTimeout(id as ReturnType<typeof setTimeout>),
};

export interface ClipboardNote {
  show(kind: ClipboardNoteKind, n?: number): void;
  clear(): void;
}

/** A badge slot: `onChange` receives the badge to show, or null when it expires. */
export function createClipboardNote(onChange: (note: ClipboardNoteState | null) => void, timers: Timers = realTimers): ClipboardNote {
  let timer: unknown = null;
  const stop = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
  };
  return {
    show(kind, n = 0) {
      stop();
      onChange({ kind, n });
      timer = timers.setTimeout(() => {
        timer = null;
        onChange(null);
      }, noteDuration(kind));
    },
    clear() {
      stop();
      onChange(null);
    },
  };
}

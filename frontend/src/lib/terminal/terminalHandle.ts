// What a terminal tab exposes to the rest of the page: writing output (with
// an acknowledgement of the bytes once the emulator has taken them in),
// resizing, fitting, focus, clearing and a serialized copy of the buffer.
// After the emulator is gone every call is harmless: writes are dropped and
// acknowledged, the rest does nothing.
//
// Acknowledgements come from the emulator's write callback itself, never
// from a timer, and writes in a hidden page are parsed at once
// (backgroundWrites.ts): output keeps flowing in a background tab.

import type { Terminal } from '@xterm/xterm';
import { pageHidden, parseNextWriteAtOnce } from './backgroundWrites';
import { filterOwnText } from './sequences';

/**
 * Called with the number of bytes written once the emulator has parsed them.
 * Consecutive writes with the same function that go in as one write of the
 * emulator are acknowledged with one call for all their bytes.
 */
export type WriteAck = (bytes: number) => void;

export interface GridSize {
  cols: number;
  rows: number;
}

/** The parts of the emulator a handle drives. */
export interface TerminalLike {
  write(data: string | Uint8Array, callback?: () => void): void;
  writeln(data: string): void;
  clear(): void;
  focus(): void;
  resize(cols: number, rows: number): void;
}

export interface TerminalHandle {
  readonly sessionId: string;
  /** Output: bytes from the stream, or text the program writes itself. */
  write(data: string | Uint8Array, ack?: WriteAck): void;
  writeln(text: string): void;
  clear(): void;
  focus(): void;
  resize(cols: number, rows: number): void;
  /** Fits the grid to its box; the new size, or undefined before the emulator exists or while hidden. */
  fit(): GridSize | undefined;
  /** The buffer as text with its escape sequences (empty without an emulator). */
  serialize(): string;
  getTerminal(): Terminal | null;
}

export interface HandleHost<T extends TerminalLike> {
  terminal(): T | null;
  fit(): GridSize | undefined;
  serialize(): string;
  /** DECSCNM in the program's own text switches the inverted display. */
  setInverted(on: boolean): void;
  /** Whether the page is hidden now; the document's visibility by default. */
  hidden?(): boolean;
}

const encoder = new TextEncoder();

/** The most output bytes merged into one write of the emulator. */
export const MAX_BATCH_BYTES = 1 << 20;

interface QueuedWrite {
  data: string | Uint8Array;
  bytes: number;
  ack?: WriteAck;
}

/** The next write: a run of byte chunks (merged, up to MAX_BATCH_BYTES), or one text. */
function takeBatch(queue: QueuedWrite[]): { data: string | Uint8Array; items: QueuedWrite[] } {
  const first = queue[0]!;
  if (typeof first.data === 'string') return { data: first.data, items: queue.splice(0, 1) };
  let n = 1;
  let size = first.data.byteLength;
  for (; n < queue.length; n++) {
    const next = queue[n]!.data;
    if (typeof next === 'string' || size + next.byteLength > MAX_BATCH_BYTES) break;
    size += next.byteLength;
  }
  const items = queue.splice(0, n);
  if (items.length === 1) return { data: first.data, items };
  const merged = new Uint8Array(size);
  let at = 0;
  for (const item of items) {
    merged.set(item.data as Uint8Array, at);
    at += (item.data as Uint8Array).byteLength;
  }
  return { data: merged, items };
}

export function createTerminalHandle<T extends TerminalLike>(sessionId: string, host: HandleHost<T>): TerminalHandle {
  // One write is with the emulator at a time; output that arrives meanwhile
  // waits and goes in as one write. The emulator yields to drawing between
  // writes, so a stream of small chunks would otherwise spend most of its
  // time waiting for frames.
  const queue: QueuedWrite[] = [];
  let inFlight: { term: T; items: QueuedWrite[] } | null = null;

  // One call per run of items with the same acknowledgement: a stream that
  // passes one function for all its chunks gets one call per write.
  const acknowledge = (items: QueuedWrite[]): void => {
    let ack: WriteAck | undefined;
    let bytes = 0;
    for (const item of items) {
      if (item.ack !== ack) {
        ack?.(bytes);
        ack = item.ack;
        bytes = 0;
      }
      bytes += item.bytes;
    }
    ack?.(bytes);
  };
  const hidden = host.hidden ?? pageHidden;

  const pump = (): void => {
    const term = host.terminal();
    if (inFlight && inFlight.term !== term) {
      // The emulator that had it is gone: what it held counts as written.
      acknowledge(inFlight.items);
      inFlight = null;
    }
    if (inFlight || queue.length === 0) return;
    if (!term) {
      acknowledge(queue.splice(0));
      return;
    }
    const { data, items } = takeBatch(queue);
    const current = { term, items };
    inFlight = current;
    // Hidden: parsed before write() returns, the callback included.
    if (hidden()) parseNextWriteAtOnce(term);
    term.write(data, () => {
      if (inFlight !== current) return;
      inFlight = null;
      acknowledge(items);
      // The callback runs inside the emulator's parse loop, which takes a
      // write made now into its current round, or else leaves it to its
      // timer. Hidden, the next write waits for that loop to end instead (a
      // microtask, never throttled) and is then parsed at once by itself.
      if (hidden()) queueMicrotask(pump);
      else pump();
    });
  };

  return {
    sessionId,
    write(data, ack) {
      const bytes = typeof data === 'string' ? encoder.encode(data).length : data.byteLength;
      let out = data;
      if (typeof data === 'string' && host.terminal()) {
        const split = filterOwnText(data);
        if (split.inverted !== null) host.setInverted(split.inverted);
        out = split.text;
      }
      queue.push({ data: out, bytes, ack });
      pump();
    },
    writeln(text) {
      const split = filterOwnText(text);
      if (split.inverted !== null) host.setInverted(split.inverted);
      host.terminal()?.writeln(split.text);
    },
    clear() {
      host.terminal()?.clear();
    },
    focus() {
      host.terminal()?.focus();
    },
    resize(cols, rows) {
      const c = Math.trunc(cols);
      const r = Math.trunc(rows);
      if (!(c >= 1 && r >= 1)) return;
      host.terminal()?.resize(c, r);
    },
    fit() {
      return host.terminal() ? host.fit() : undefined;
    },
    serialize() {
      return host.terminal() ? host.serialize() : '';
    },
    getTerminal() {
      return (host.terminal() as unknown as Terminal | null) ?? null;
    },
  };
}

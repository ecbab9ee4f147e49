// What a terminal tab exposes to the rest of the page: writing output (with
// an acknowledgement of the bytes once the emulator has taken them in),
// resizing, fitting, focus, clearing and a serialized copy of the buffer.
// After the emulator is gone every call is harmless: writes are dropped and
// acknowledged, the rest does nothing.

import type { Terminal } from '@xterm/xterm';
import { splitDecscnm } from './decscnm';

/** Called with the number of bytes written once the emulator has parsed them. */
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
}

const encoder = new TextEncoder();

export function createTerminalHandle<T extends TerminalLike>(sessionId: string, host: HandleHost<T>): TerminalHandle {
  return {
    sessionId,
    write(data, ack) {
      const bytes = typeof data === 'string' ? encoder.encode(data).length : data.byteLength;
      const term = host.terminal();
      if (!term) {
        ack?.(bytes);
        return;
      }
      let out = data;
      if (typeof data === 'string') {
        const split = splitDecscnm(data);
        if (split.inverted !== null) host.setInverted(split.inverted);
        out = split.text;
      }
      term.write(out, ack ? () => ack(bytes) : undefined);
    },
    writeln(text) {
      const split = splitDecscnm(text);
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

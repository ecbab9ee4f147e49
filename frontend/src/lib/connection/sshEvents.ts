// The backend's events about shell sessions, read into typed values, and
// one output chunk taken from base64 to what the terminal gets.
//
//   "ssh:output"  [session id, base64 of the bytes read]
//   "ssh:closed"  [session id, exit status (−1 when the server sent none)]
//   "ssh:warning" [session id, text]

import type { ExitSentinel, WrapperMarker } from './exitSentinel';
import { Base64Error, decodeBase64 } from './outputStream';
import { NO_EXIT_STATUS } from './reconnectPolicy';

export interface OutputEvent {
  sessionId: string;
  base64: string;
}

export interface ClosedEvent {
  sessionId: string;
  exitStatus: number;
}

export interface WarningEvent {
  sessionId: string;
  text: string;
}

function pair(data: unknown): [string, unknown] | null {
  if (!Array.isArray(data) || typeof data[0] !== 'string' || data[0] === '') return null;
  return [data[0], data[1]];
}

export function parseOutputEvent(data: unknown): OutputEvent | null {
  const p = pair(data);
  return p && typeof p[1] === 'string' ? { sessionId: p[0], base64: p[1] } : null;
}

/** A missing or unreadable status counts as none: the link is taken to have dropped. */
export function parseClosedEvent(data: unknown): ClosedEvent | null {
  const p = pair(data);
  if (!p) return null;
  const status = p[1];
  return { sessionId: p[0], exitStatus: typeof status === 'number' && Number.isInteger(status) ? status : NO_EXIT_STATUS };
}

export function parseWarningEvent(data: unknown): WarningEvent | null {
  const p = pair(data);
  return p ? { sessionId: p[0], text: typeof p[1] === 'string' ? p[1] : String(p[1] ?? '') } : null;
}

export interface SshEventHandlers {
  output(e: OutputEvent): void;
  closed(e: ClosedEvent): void;
  warning?(e: WarningEvent): void;
}

/** Subscribes (with the bridge's `on`) to the shell events; returns one unsubscribe for all. */
export function subscribeSshEvents(
  on: (name: string, fn: (data: unknown) => void) => () => void,
  handlers: SshEventHandlers,
): () => void {
  const offs = [
    on('ssh:output', (data) => {
      const e = parseOutputEvent(data);
      if (e) handlers.output(e);
    }),
    on('ssh:closed', (data) => {
      const e = parseClosedEvent(data);
      if (e) handlers.closed(e);
    }),
  ];
  const { warning } = handlers;
  if (warning) {
    offs.push(
      on('ssh:warning', (data) => {
        const e = parseWarningEvent(data);
        if (e) warning(e);
      }),
    );
  }
  return () => {
    for (const off of offs.splice(0)) off();
  };
}

export interface OutputChunk {
  /** What goes on to the terminal (markers taken out). */
  bytes: Uint8Array;
  /**
   * Bytes of the session's stream this chunk accounts for: acknowledge
   * this many once `bytes` is written, markers included, since the
   * backend counted them as sent.
   */
  consumed: number;
  markers: WrapperMarker[];
  sessionRecreated: boolean;
  /** The chunk was not valid base64 and was dropped. */
  dropped: boolean;
}

/** Decodes one "ssh:output" chunk and takes the wrapper's markers out of it. */
export function takeOutputChunk(sentinel: ExitSentinel, e: OutputEvent): OutputChunk {
  let raw: Uint8Array;
  try {
    raw = decodeBase64(e.base64);
  } catch (err) {
    if (!(err instanceof Base64Error)) throw err;
    // Cannot happen with our backend; credit what it most likely sent so the stream is not held.
    const consumed = Math.floor((e.base64.replace(/=+$/, '').length * 3) / 4);
    return { bytes: new Uint8Array(0), consumed, markers: [], sessionRecreated: false, dropped: true };
  }
  const r = sentinel.chunk(e.sessionId, raw);
  return { bytes: r.bytes, consumed: raw.length, markers: r.markers, sessionRecreated: r.sessionRecreated, dropped: false };
}

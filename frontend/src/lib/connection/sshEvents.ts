// What the backend says about shell sessions, read into typed values.
//
//   "ssh:output"  stream: the session id, the bytes its shell wrote
//   "ssh:closed"  event [session id, exit status (−1 when the server sent none)],
//                 after the session's last output
//   "ssh:warning" event [session id, text]

import type { BridgeListener, StreamConsumer } from '../bridge/client';
import { NO_EXIT_STATUS } from './reconnectPolicy';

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
  /** A chunk of a session's output; the bytes are owed an acknowledgement. */
  output(sessionId: string, bytes: Uint8Array): void;
  closed(e: ClosedEvent): void;
  warning?(e: WarningEvent): void;
}

/** The part of the bridge the shell events come through. */
export interface SshEventSource {
  on(name: string, fn: BridgeListener): () => void;
  onStream(kind: string, fn: StreamConsumer): () => void;
}

/** Subscribes to the shell sessions' output and events; returns one unsubscribe for all. */
export function subscribeSshEvents(source: SshEventSource, handlers: SshEventHandlers): () => void {
  const offs = [
    source.onStream('ssh:output', (sessionId, bytes) => handlers.output(sessionId, bytes)),
    source.on('ssh:closed', (data) => {
      const e = parseClosedEvent(data);
      if (e) handlers.closed(e);
    }),
  ];
  const { warning } = handlers;
  if (warning) {
    offs.push(
      source.on('ssh:warning', (data) => {
        const e = parseWarningEvent(data);
        if (e) warning(e);
      }),
    );
  }
  return () => {
    for (const off of offs.splice(0)) off();
  };
}

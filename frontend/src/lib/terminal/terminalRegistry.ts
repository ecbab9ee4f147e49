// The terminal handles of the open tabs, by tab id. Output for a tab goes
// through the handle registered for it; output for a tab without one is
// dropped (and acknowledged, so the stream's flow control does not stall).

import type { TerminalHandle, WriteAck } from './terminalHandle';

const handles = new Map<string, TerminalHandle>();

/** Registers a tab's handle (replacing an older one); the returned function removes it again. */
export function registerTerminalHandle(tabId: string, handle: TerminalHandle): () => void {
  handles.set(tabId, handle);
  return () => unregisterTerminalHandle(tabId, handle);
}

/** Removes a tab's handle; with `handle` given, only when that one is still registered. */
export function unregisterTerminalHandle(tabId: string, handle?: TerminalHandle): void {
  if (handle === undefined || handles.get(tabId) === handle) handles.delete(tabId);
}

export function getTerminalHandle(tabId: string): TerminalHandle | undefined {
  return handles.get(tabId);
}

/** Writes output to a tab; false when the tab has no terminal and the data was dropped. */
export function writeToTab(tabId: string, data: string | Uint8Array, ack?: WriteAck): boolean {
  const handle = handles.get(tabId);
  if (handle) {
    handle.write(data, ack);
    return true;
  }
  ack?.(byteLength(data));
  return false;
}

const encoder = new TextEncoder();

/** Bytes of output as the stream counted them (UTF-8 for text). */
export function byteLength(data: string | Uint8Array): number {
  return typeof data === 'string' ? encoder.encode(data).length : data.byteLength;
}

/** Forgets every handle (tests). */
export function clearTerminalRegistry(): void {
  handles.clear();
}

/**
 * End-to-end tests read what a terminal shows (its buffer, not its pixels:
 * the WebGL renderer draws no text into the page). A test sets
 * `window.__KORVANE_TEST__ = true` before the page loads; nothing is exposed
 * otherwise. The page benchmark also writes into a terminal through it, to
 * time the emulator alone against the same bytes arriving from a shell.
 */
interface TestWindow {
  __KORVANE_TEST__?: boolean;
  __korvaneTerminals?: {
    ids(): string[];
    text(tabId: string): string | null;
    size(tabId: string): { cols: number; rows: number } | null;
    /** Writes to a tab as its output would be; resolves once the emulator has parsed it. */
    write(tabId: string, data: string | Uint8Array): Promise<void>;
  };
}
const testWindow = (typeof window !== 'undefined' ? window : undefined) as TestWindow | undefined;
if (testWindow?.__KORVANE_TEST__) {
  testWindow.__korvaneTerminals = {
    ids: () => [...handles.keys()],
    text: (tabId) => {
      const term = handles.get(tabId)?.getTerminal();
      if (!term) return null;
      const buffer = term.buffer.active;
      const lines: string[] = [];
      for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i)?.translateToString(true) ?? '');
      return lines.join('\n');
    },
    size: (tabId) => {
      const term = handles.get(tabId)?.getTerminal();
      return term ? { cols: term.cols, rows: term.rows } : null;
    },
    write: (tabId, data) => new Promise((resolve) => void writeToTab(tabId, data, () => resolve())),
  };
}

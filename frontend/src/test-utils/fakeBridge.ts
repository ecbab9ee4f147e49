// A bridge for view tests: calls answer from a table of handlers, every call
// is logged, and the test can emit events and stream frames to the page's
// listeners.

import { flushSync } from 'svelte';
import type { StreamConsumer } from '../lib/bridge/client';
import type { Bridge } from '../lib/bridge/runtime';

export type Handler = (...args: unknown[]) => unknown;

export interface FakeBridge extends Bridge {
  /** Every call as "Service.Operation" with its arguments, in order. */
  calls: Array<{ op: string; args: readonly unknown[] }>;
  /** The operations called, in order. */
  ops(): string[];
  emit(name: string, data?: unknown): void;
  /** Hands the consumers of a stream kind one frame (text as its UTF-8 bytes). */
  emitStream(kind: string, id: string, bytes: Uint8Array | string): void;
  /** Event listeners and stream consumers of a name. */
  listenerCount(name: string): number;
}

/** A rejection shaped like the backend's failure record. */
export function appError(code: string, message: string): Error {
  return new Error(JSON.stringify({ message: `${code}: ${message}`, cause: { code, message }, kind: 'RuntimeError' }));
}

/**
 * Handlers are keyed by operation ("App.GetSetting"); one may return a value,
 * a promise, or throw. Unlisted operations resolve to undefined.
 */
export function fakeBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const calls: FakeBridge['calls'] = [];
  const listeners = new Map<string, Set<(data: unknown) => void>>();
  const consumers = new Map<string, Set<StreamConsumer>>();
  const add = <F,>(map: Map<string, Set<F>>, name: string, fn: F) => {
    const set = map.get(name) ?? new Set();
    set.add(fn);
    map.set(name, set);
    return () => void set.delete(fn);
  };
  return {
    calls,
    ops: () => calls.map((c) => c.op),
    call: <T,>(op: string, args: readonly unknown[] = []): Promise<T> => {
      calls.push({ op, args });
      const handler = handlers[op];
      if (!handler) return Promise.resolve(undefined as T);
      try {
        return Promise.resolve(handler(...args) as T);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    on: (name, fn) => add(listeners, name, fn),
    onStream: (kind, fn) => add(consumers, kind, fn),
    offAll: (name) => {
      listeners.delete(name);
      consumers.delete(name);
    },
    ack: () => undefined,
    close: () => undefined,
    emit: (name, data) => {
      for (const fn of [...(listeners.get(name) ?? [])]) fn(data);
      flushSync();
    },
    emitStream: (kind, id, bytes) => {
      const data = typeof bytes === 'string' ? new TextEncoder().encode(bytes) : bytes;
      for (const fn of [...(consumers.get(kind) ?? [])]) fn(id, data);
      flushSync();
    },
    listenerCount: (name) => (listeners.get(name)?.size ?? 0) + (consumers.get(name)?.size ?? 0),
  };
}

/** Settings answered from a record: GetSetting reads it, SetSetting writes it. */
export function settingsHandlers(values: Record<string, string>): Record<string, Handler> {
  return {
    'App.GetSetting': (key) => values[key as string] ?? '',
    'App.SetSetting': (key, value) => {
      values[key as string] = value as string;
    },
  };
}

/** Waits (at most `ms`) until `probe` returns something other than null/undefined/false. */
export async function waitFor<T>(probe: () => T | null | undefined | false, ms = 2000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    flushSync();
    const v = probe();
    if (v !== null && v !== undefined && v !== false) return v;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${probe.toString()}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}

/** Lets pending promise callbacks run, then updates the views. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  flushSync();
}

export function $testid<T extends HTMLElement = HTMLElement>(id: string, root: ParentNode = document): T | null {
  return root.querySelector<T>(`[data-testid="${id}"]`);
}

export function $all<T extends HTMLElement = HTMLElement>(id: string, root: ParentNode = document): T[] {
  return [...root.querySelectorAll<T>(`[data-testid="${id}"]`)];
}

// The readings of each host as this window received them: the last one and
// a history of at most MAX_HISTORY points, oldest first. In memory only; each
// window keeps its own.

import { SvelteMap } from 'svelte/reactivity';
import type { MetricsUpdate } from './metrics';

/** An hour of readings at a 10-second interval. */
export const MAX_HISTORY = 360;

export interface HistoryPoint {
  /** Local time of arrival, milliseconds. */
  at: number;
  cpu: number;
  mem: number;
  /** Received bytes per second over all interfaces. */
  rx: number;
  /** Sent bytes per second over all interfaces. */
  tx: number;
}

export interface HostReadings {
  last: MetricsUpdate | null;
  history: readonly HistoryPoint[];
}

const EMPTY: HostReadings = { last: null, history: [] };

/** The history point of a reading arriving at `at`. */
export function historyPoint(update: MetricsUpdate, at: number): HistoryPoint {
  let rx = 0;
  let tx = 0;
  for (const n of update.network) {
    rx += n.recvBytesS;
    tx += n.sentBytesS;
  }
  return { at, cpu: update.cpuUsagePercent, mem: update.memory.percent, rx, tx };
}

export class MonitorStore {
  readonly #byHost = new SvelteMap<number, HostReadings>();
  readonly #now: () => number;

  constructor(now: () => number = Date.now) {
    this.#now = now;
  }

  get(hostId: number): HostReadings {
    return this.#byHost.get(hostId) ?? EMPTY;
  }

  last(hostId: number): MetricsUpdate | null {
    return this.get(hostId).last;
  }

  /** Appends the reading's point (dropping the oldest beyond the limit) and makes it the last reading. */
  add(hostId: number, update: MetricsUpdate): void {
    const previous = this.get(hostId).history;
    const history = [...previous.slice(Math.max(0, previous.length - (MAX_HISTORY - 1))), historyPoint(update, this.#now())];
    this.#byHost.set(hostId, { last: update, history });
  }

  clear(hostId: number): void {
    this.#byHost.delete(hostId);
  }
}

/** This window's readings. */
export const monitorStore = new MonitorStore();

// Feeds a window's monitor history from the backend's reading events: one
// listener per host however many views and helpers want the host's
// readings, so no reading is counted twice.

import type { MetricsUpdate } from './metrics';

export interface FeedDeps {
  onUpdate(hostId: number, fn: (update: MetricsUpdate) => void): () => void;
  add(hostId: number, update: MetricsUpdate): void;
}

export class MonitorFeed {
  readonly #deps: FeedDeps;
  readonly #hosts = new Map<number, { users: number; off: () => void }>();

  constructor(deps: FeedDeps) {
    this.#deps = deps;
  }

  /** Collects the host's readings until the returned release is called (once). */
  watch(hostId: number): () => void {
    let entry = this.#hosts.get(hostId);
    if (!entry) {
      entry = { users: 0, off: this.#deps.onUpdate(hostId, (update) => this.#deps.add(hostId, update)) };
      this.#hosts.set(hostId, entry);
    }
    entry.users++;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      const current = this.#hosts.get(hostId);
      if (!current || --current.users > 0) return;
      current.off();
      this.#hosts.delete(hostId);
    };
  }

  watching(hostId: number): boolean {
    return this.#hosts.has(hostId);
  }
}

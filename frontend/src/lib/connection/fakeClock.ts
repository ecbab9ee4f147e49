// A hand-driven clock for tests of the connection flow's timers.

import type { Timers } from './timers';

interface Pending {
  id: number;
  at: number;
  fn: () => void;
}

export class FakeClock implements Timers {
  now = 0;
  #nextId = 1;
  #pending: Pending[] = [];

  setTimeout(fn: () => void, ms: number): unknown {
    const id = this.#nextId++;
    this.#pending.push({ id, at: this.now + Math.max(0, ms), fn });
    return id;
  }

  clearTimeout(handle: unknown): void {
    this.#pending = this.#pending.filter((p) => p.id !== handle);
  }

  /** Timers not yet run. */
  get pendingCount(): number {
    return this.#pending.length;
  }

  /** Delays (from now) of the timers not yet run, soonest first. */
  pendingDelays(): number[] {
    return this.#pending.map((p) => p.at - this.now).sort((a, b) => a - b);
  }

  /**
   * Moves time forward by `ms`, running every timer that falls due in order
   * of its due time; microtasks queued by a timer run before the next one.
   */
  async advance(ms: number): Promise<void> {
    const end = this.now + ms;
    for (;;) {
      await flushMicrotasks();
      const due = this.#pending.filter((p) => p.at <= end).sort((a, b) => a.at - b.at || a.id - b.id)[0];
      if (!due) break;
      this.#pending = this.#pending.filter((p) => p !== due);
      this.now = due.at;
      due.fn();
    }
    this.now = end;
    await flushMicrotasks();
  }
}

/** Lets queued promise continuations run. */
export async function flushMicrotasks(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

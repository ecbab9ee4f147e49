// Which terminal tabs are producing output right now, for the pulsing dot in
// the tab strip. A tab turns busy on the first chunk of a burst and idle
// IDLE_AFTER_MS after its last one. Output arrives in many small chunks, so
// the published set changes only at those two edges: a chunk in the middle
// of a burst restarts the tab's timer and nothing else.

export const IDLE_AFTER_MS = 700;

export interface ActivityTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const globalTimers: ActivityTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class TabActivityStore {
  /** The busy tab ids; replaced (never mutated) when a tab enters or leaves. */
  busy = $state.raw<ReadonlySet<string>>(new Set());

  readonly #timers: ActivityTimers;
  /** One idle timer per busy tab. */
  readonly #idle = new Map<string, unknown>();

  constructor(timers: ActivityTimers = globalTimers) {
    this.#timers = timers;
  }

  isBusy(tabId: string): boolean {
    return this.busy.has(tabId);
  }

  /** A chunk of output reached the tab. */
  output(tabId: string): void {
    const pending = this.#idle.get(tabId);
    if (pending !== undefined) this.#timers.clearTimeout(pending);
    else this.#publish(tabId, true);
    this.#idle.set(
      tabId,
      this.#timers.setTimeout(() => {
        this.#idle.delete(tabId);
        this.#publish(tabId, false);
      }, IDLE_AFTER_MS),
    );
  }

  /** The tab is going away: it leaves the set at once. */
  remove(tabId: string): void {
    const pending = this.#idle.get(tabId);
    if (pending === undefined) return;
    this.#timers.clearTimeout(pending);
    this.#idle.delete(tabId);
    this.#publish(tabId, false);
  }

  #publish(tabId: string, on: boolean): void {
    if (this.busy.has(tabId) === on) return;
    const next = new Set(this.busy);
    if (on) next.add(tabId);
    else next.delete(tabId);
    this.busy = next;
  }
}

/** The main window's activity set. */
export const tabActivityStore = new TabActivityStore();

// A protected shell's working directory. tmux keeps OSC 7 to itself, so the
// directory is asked of tmux instead: a while after the tab connects, and a
// while after each line the user enters. A newer reason restarts the wait;
// a query due while one is still out is dropped.

import { realTimers, type Timers } from '../connection/timers';

/** After the tab becomes connected. */
export const CONNECTED_DELAY_MS = 800;
/** After an input chunk that contains a carriage return. */
export const INPUT_DELAY_MS = 500;

export interface PanePathOptions {
  /** Asks tmux; null when the tab has no session to ask on. Empty means the session is gone. */
  query: () => Promise<string> | null;
  /** The directory the tab shows now. */
  current: () => string | undefined;
  store: (path: string) => void;
  timers?: Timers;
}

export class PanePathPoller {
  readonly #options: PanePathOptions;
  readonly #timers: Timers;
  #timer: unknown = null;
  #running = false;
  #disposed = false;

  constructor(options: PanePathOptions) {
    this.#options = options;
    this.#timers = options.timers ?? realTimers;
  }

  /** The tab became connected. */
  connected(): void {
    this.#schedule(CONNECTED_DELAY_MS);
  }

  /** The user typed (or pasted) this. */
  input(text: string): void {
    if (text.includes('\r')) this.#schedule(INPUT_DELAY_MS);
  }

  dispose(): void {
    this.#disposed = true;
    this.#cancel();
  }

  #cancel(): void {
    if (this.#timer !== null) this.#timers.clearTimeout(this.#timer);
    this.#timer = null;
  }

  #schedule(ms: number): void {
    if (this.#disposed) return;
    this.#cancel();
    this.#timer = this.#timers.setTimeout(() => {
      this.#timer = null;
      void this.#ask();
    }, ms);
  }

  async #ask(): Promise<void> {
    if (this.#running || this.#disposed) return;
    const pending = this.#options.query();
    if (!pending) return;
    this.#running = true;
    try {
      const path = (await pending).trim();
      if (!this.#disposed && path !== '' && path !== this.#options.current()) this.#options.store(path);
    } catch {
      // The old directory stays.
    } finally {
      this.#running = false;
    }
  }
}

// The flashed tab: its leaf pulses an outline briefly so the eye finds it
// (used when another view switches to a tab). At most one at a time.

export const FLASH_MS = 700;

export interface FlashTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const globalTimers: FlashTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class PaneFlashStore {
  flashedTabId = $state<string | null>(null);

  readonly #timers: FlashTimers;
  #pending: unknown = null;

  constructor(timers: FlashTimers = globalTimers) {
    this.#timers = timers;
  }

  /** Flashes a tab's leaf for FLASH_MS; a new flash restarts the timer. */
  flashTab(tabId: string): void {
    this.#stopTimer();
    this.flashedTabId = tabId;
    this.#pending = this.#timers.setTimeout(() => {
      this.#pending = null;
      this.flashedTabId = null;
    }, FLASH_MS);
  }

  /** Ends a flash at once. */
  clear(): void {
    this.#stopTimer();
    this.flashedTabId = null;
  }

  #stopTimer(): void {
    if (this.#pending !== null) this.#timers.clearTimeout(this.#pending);
    this.#pending = null;
  }
}

export const paneFlashStore = new PaneFlashStore();

// The visual bell: a bell flashes the view for a moment. Bells that ring
// while it flashes belong to the same flash.

import type { IDisposable, Terminal } from '@xterm/xterm';
import { realTimers, type Timers } from './clipboardNote';
import { BELL_FLASH_MS } from './terminalDefaults';
import type { TerminalFeature } from './terminalFeature';

export class BellFlash implements TerminalFeature {
  readonly #show: (on: boolean) => void;
  readonly #ms: number;
  readonly #timers: Timers;
  #timer: unknown = null;
  #subscription: IDisposable | null = null;

  /** `show` is told when the flash starts (true) and ends (false). */
  constructor(show: (on: boolean) => void, ms = BELL_FLASH_MS, timers: Timers = realTimers) {
    this.#show = show;
    this.#ms = ms;
    this.#timers = timers;
  }

  attach(term: Terminal): void {
    this.#subscription = term.onBell(() => this.#ring());
  }

  dispose(): void {
    this.#subscription?.dispose();
    this.#subscription = null;
    if (this.#timer !== null) this.#timers.clearTimeout(this.#timer);
    this.#timer = null;
  }

  #ring(): void {
    if (this.#timer !== null) return;
    this.#show(true);
    this.#timer = this.#timers.setTimeout(() => {
      this.#timer = null;
      this.#show(false);
    }, this.#ms);
  }
}

// Copy on select (the linux-style behaviour): every selection goes to the
// clipboard silently as it changes, and the "copied" badge appears only once
// the selection has stayed put for a moment, for the last one copied.

import type { IDisposable, Terminal } from '@xterm/xterm';
import { realTimers, type Timers } from './clipboardNote';
import { AUTO_COPY_CONFIRM_MS } from './terminalDefaults';
import type { TerminalFeature } from './terminalFeature';

export interface SelectionAutoCopyOptions {
  /** Whether selections are copied now (read at every change). */
  enabled: () => boolean;
  /** Copies without a badge of its own; resolves to whether it worked. */
  copy: (text: string) => Promise<boolean>;
  /** Shows the badge for a copy of this many characters. */
  confirm: (chars: number) => void;
  confirmMs?: number;
  timers?: Timers;
}

export class SelectionAutoCopy implements TerminalFeature {
  readonly #options: SelectionAutoCopyOptions;
  readonly #timers: Timers;
  #term: Terminal | null = null;
  #subscription: IDisposable | null = null;
  #timer: unknown = null;

  constructor(options: SelectionAutoCopyOptions) {
    this.#options = options;
    this.#timers = options.timers ?? realTimers;
  }

  attach(term: Terminal): void {
    this.#term = term;
    this.#subscription = term.onSelectionChange(() => this.#changed());
  }

  dispose(): void {
    this.#subscription?.dispose();
    this.#subscription = null;
    this.#cancel();
    this.#term = null;
  }

  #changed(): void {
    const term = this.#term;
    if (!term || !this.#options.enabled() || !term.hasSelection()) return;
    const text = term.getSelection();
    this.#cancel();
    void this.#options.copy(text).then((ok) => {
      if (!ok || !this.#term) return;
      this.#cancel();
      this.#timer = this.#timers.setTimeout(() => {
        this.#timer = null;
        this.#options.confirm([...text].length);
      }, this.#options.confirmMs ?? AUTO_COPY_CONFIRM_MS);
    });
  }

  #cancel(): void {
    if (this.#timer !== null) this.#timers.clearTimeout(this.#timer);
    this.#timer = null;
  }
}

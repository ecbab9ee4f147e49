// Keeps the grid fitted to its box. A fit happens on the next frame, once
// the web fonts have loaded (cell metrics change), and when the box has
// stopped changing size for a moment (one PTY resize per window drag, see
// fitGate.ts). A box in a hidden workspace is never fitted: it has no size.

import type { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { realTimers, type Timers } from './clipboardNote';
import { createSettler, isLaidOut, type Settler } from './fitGate';
import { RESIZE_SETTLE_MS } from './terminalDefaults';
import type { GridSize } from './terminalHandle';
import { hostBox, type TerminalFeature } from './terminalFeature';

export class GridFitter implements TerminalFeature {
  readonly #addon = new FitAddon();
  readonly #settler: Settler;
  #term: Terminal | null = null;
  #observer: ResizeObserver | null = null;

  constructor(settleMs = RESIZE_SETTLE_MS, timers: Timers = realTimers) {
    this.#settler = createSettler(settleMs, () => isLaidOut(hostBox(this.#term)), () => this.fit(), timers);
  }

  attach(term: Terminal): void {
    this.#term = term;
    term.loadAddon(this.#addon);
    requestAnimationFrame(() => this.fit());
    void document.fonts?.ready.then(() => this.fit());
    const box = hostBox(term);
    if (box && typeof ResizeObserver !== 'undefined') {
      this.#observer = new ResizeObserver(() => this.#settler.poke());
      this.#observer.observe(box);
    }
  }

  /** Fits the grid to its box now; the new size, or undefined while detached or hidden. */
  fit(): GridSize | undefined {
    const term = this.#term;
    if (!term || !isLaidOut(hostBox(term))) return undefined;
    try {
      this.#addon.fit();
    } catch {
      return undefined;
    }
    return { cols: term.cols, rows: term.rows };
  }

  dispose(): void {
    this.#observer?.disconnect();
    this.#observer = null;
    this.#settler.cancel();
    this.#addon.dispose();
    this.#term = null;
  }
}

// When a terminal may be fitted to its box, and the settle timer that turns
// a stream of size changes into one fit (one PTY resize per window drag).

import type { Timers } from './clipboardNote';

export interface LayoutBox {
  readonly offsetParent: unknown;
  readonly clientWidth: number;
  readonly clientHeight: number;
}

/** Laid out: not inside a hidden workspace, and of non-zero size. */
export function isLaidOut(box: LayoutBox | null | undefined): boolean {
  return !!box && box.offsetParent !== null && box.offsetParent !== undefined && box.clientWidth > 0 && box.clientHeight > 0;
}

export interface Settler {
  /** A change was seen: restart the wait (nothing is scheduled while the box is hidden). */
  poke(): void;
  cancel(): void;
}

export function createSettler(delayMs: number, ready: () => boolean, action: () => void, timers: Timers): Settler {
  let timer: unknown = null;
  const cancel = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
  };
  return {
    poke() {
      cancel();
      if (!ready()) return;
      timer = timers.setTimeout(() => {
        timer = null;
        if (ready()) action();
      }, delayMs);
    },
    cancel,
  };
}

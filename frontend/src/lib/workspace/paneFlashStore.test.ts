import { describe, expect, it } from 'vitest';
import { FLASH_MS, PaneFlashStore, type FlashTimers } from './paneFlashStore.svelte';

/** Timers that fire only when the test moves the clock. */
class ManualTimers implements FlashTimers {
  now = 0;
  #next = 1;
  readonly live = new Map<number, { fn: () => void; due: number }>();

  setTimeout(fn: () => void, ms: number): unknown {
    const id = this.#next++;
    this.live.set(id, { fn, due: this.now + ms });
    return id;
  }

  clearTimeout(handle: unknown): void {
    this.live.delete(handle as number);
  }

  advance(ms: number): void {
    this.now += ms;
    for (const [id, timer] of [...this.live]) {
      if (timer.due > this.now) continue;
      this.live.delete(id);
      timer.fn();
    }
  }
}

describe('PaneFlashStore', () => {
  it.each([
    { name: 'a flash lasts 700 ms', steps: [['flash', 'a'], ['wait', 699]], flashed: 'a' },
    { name: 'and then ends', steps: [['flash', 'a'], ['wait', 700]], flashed: null },
    { name: 'a new flash restarts the timer', steps: [['flash', 'a'], ['wait', 500], ['flash', 'b'], ['wait', 500]], flashed: 'b' },
    { name: 'the restarted flash ends 700 ms after it began', steps: [['flash', 'a'], ['wait', 500], ['flash', 'b'], ['wait', 700]], flashed: null },
    { name: 'flashing the same tab again also restarts', steps: [['flash', 'a'], ['wait', 600], ['flash', 'a'], ['wait', 600]], flashed: 'a' },
    { name: 'clear ends it at once', steps: [['flash', 'a'], ['clear', 0]], flashed: null },
  ] as const)('$name', ({ steps, flashed }) => {
    const timers = new ManualTimers();
    const store = new PaneFlashStore(timers);
    for (const [op, arg] of steps) {
      if (op === 'flash') store.flashTab(arg);
      else if (op === 'wait') timers.advance(arg);
      else store.clear();
    }
    expect(store.flashedTabId).toBe(flashed);
    if (flashed === null) expect(timers.live.size).toBe(0);
    else expect(timers.live.size).toBe(1);
  });

  it('uses 700 ms', () => {
    expect(FLASH_MS).toBe(700);
  });
});

// A container's log arrives as a byte stream of lines, each ending in "\n";
// a frame may end in the middle of a line or of a character. The lines are
// collected and handed to the view once per animation frame.

import { MAX_LOG_LINES } from './dockerRules';

/** Cuts a byte stream into lines (without their "\n"), keeping the unfinished end for the next chunk. */
export class LineSplitter {
  readonly #decoder = new TextDecoder();
  #rest = '';

  push(bytes: Uint8Array): string[] {
    const text = this.#rest + this.#decoder.decode(bytes, { stream: true });
    const parts = text.split('\n');
    this.#rest = parts.pop() ?? '';
    return parts.map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line));
  }

  reset(): void {
    this.#rest = '';
    this.#decoder.decode();
  }
}

export type FrameScheduler = (fn: () => void) => number;
export type FrameCanceller = (handle: number) => void;

/**
 * Queues lines and flushes them once per frame. The queue holds at most
 * `max` lines: a page hidden for long (no frames) does not pile up more
 * than the view would keep anyway.
 */
export class FrameBatcher {
  #queue: string[] = [];
  #frame: number | null = null;
  readonly #flush: (lines: string[]) => void;
  readonly #schedule: FrameScheduler;
  readonly #cancel: FrameCanceller;
  readonly #max: number;

  constructor(
    flush: (lines: string[]) => void,
    schedule: FrameScheduler = (fn) => requestAnimationFrame(fn),
    cancel: FrameCanceller = (h) => cancelAnimationFrame(h),
    max = MAX_LOG_LINES,
  ) {
    this.#flush = flush;
    this.#schedule = schedule;
    this.#cancel = cancel;
    this.#max = max;
  }

  add(lines: readonly string[]): void {
    if (lines.length === 0) return;
    this.#queue.push(...lines);
    if (this.#queue.length > this.#max) this.#queue.splice(0, this.#queue.length - this.#max);
    this.#frame ??= this.#schedule(() => {
      this.#frame = null;
      const batch = this.#queue;
      this.#queue = [];
      if (batch.length > 0) this.#flush(batch);
    });
  }

  /** Drops what is queued and the pending frame. */
  clear(): void {
    this.#queue = [];
    if (this.#frame !== null) this.#cancel(this.#frame);
    this.#frame = null;
  }
}

// Tabs waiting for the same answer from the user (trust this host key, the
// password for this target, the passphrase of this key) share one prompt.
// Waiters are grouped by the decision's identity; the prompt shown is the
// oldest decision's, one at a time. An answer resumes every waiter of that
// decision one after the other, never at once (they share the host's
// session budget); a cancel or a failure fails all of them.

import { realTimers, type Timers } from './timers';

export interface PromptWaiter<A, P = unknown> {
  /** Identifies the waiter (a tab): enqueuing it again replaces its earlier entry. */
  id: string;
  /** What the prompt needs to show for this waiter (e.g. the host form). */
  payload: P;
  /** Carries on with the answer; the next waiter starts once this settles. */
  resume: (answer: A) => Promise<void> | void;
  /** The decision was cancelled or failed. */
  reject: (reason: unknown) => void;
}

export interface PendingDecision<P> {
  key: string;
  /** The first waiter's payload, for the prompt. */
  payload: P;
  /** Waiting tabs, oldest first. */
  waiterIds: string[];
}

export interface PromptQueueOptions {
  timers?: Timers;
  /**
   * The longest one resumed waiter may hold up the next before the queue
   * moves on (it is left to finish on its own).
   */
  resumeTimeoutMs?: number;
  /** Called after every change of the waiting decisions. */
  onChange?: () => void;
}

export const RESUME_TIMEOUT_MS = 60_000;

export class PromptQueue<A, P = unknown> {
  /** Decisions in order of their first waiter; waiters in arrival order. */
  readonly #decisions = new Map<string, PromptWaiter<A, P>[]>();
  /** Waiters of answered decisions whose turn has not come yet. */
  readonly #resuming = new Set<PromptWaiter<A, P>[]>();
  readonly #timers: Timers;
  readonly #resumeTimeout: number;
  readonly #onChange: (() => void) | undefined;

  constructor(options: PromptQueueOptions = {}) {
    this.#timers = options.timers ?? realTimers;
    this.#resumeTimeout = options.resumeTimeoutMs ?? RESUME_TIMEOUT_MS;
    this.#onChange = options.onChange;
  }

  /** Parks a waiter on a decision. Returns true when this raised a new prompt for the key. */
  enqueue(key: string, waiter: PromptWaiter<A, P>): boolean {
    this.#drop(waiter.id);
    const waiters = this.#decisions.get(key);
    if (waiters) waiters.push(waiter);
    else this.#decisions.set(key, [waiter]);
    this.#onChange?.();
    return !waiters;
  }

  /** The decision whose prompt is shown: the oldest one waiting. */
  current(): PendingDecision<P> | null {
    for (const [key, waiters] of this.#decisions) {
      const first = waiters[0];
      if (first) return { key, payload: first.payload, waiterIds: waiters.map((w) => w.id) };
    }
    return null;
  }

  /** Every decision waiting, oldest first. */
  decisions(): PendingDecision<P>[] {
    return [...this.#decisions].flatMap(([key, waiters]) =>
      waiters[0] ? [{ key, payload: waiters[0].payload, waiterIds: waiters.map((w) => w.id) }] : [],
    );
  }

  has(key: string): boolean {
    return this.#decisions.has(key);
  }

  /** Whether the waiter is parked on any decision. */
  isWaiting(id: string): boolean {
    for (const waiters of this.#decisions.values()) if (waiters.some((w) => w.id === id)) return true;
    return false;
  }

  /**
   * Answers a decision: its prompt goes away at once and each of its
   * waiters is resumed in arrival order, the next only after the previous
   * one settled (or took longer than the resume time-out). A waiter that
   * throws does not stop the others; one removed or parked again before its
   * turn is skipped. Waiters that arrive for the key while this runs wait
   * for a new answer.
   */
  async answer(key: string, answer: A): Promise<void> {
    const remaining = this.#take(key);
    this.#resuming.add(remaining);
    try {
      for (let w = remaining.shift(); w; w = remaining.shift()) await this.#resumeBounded(w, answer);
    } finally {
      this.#resuming.delete(remaining);
    }
  }

  /** Fails every waiter of a decision (cancelled prompt, failed unlock). */
  reject(key: string, reason: unknown): void {
    for (const w of this.#take(key)) {
      try {
        w.reject(reason);
      } catch (e) {
        console.error('prompt waiter failed', e);
      }
    }
  }

  /** Takes a waiter out without resuming or failing it (its tab went away). */
  remove(id: string): void {
    if (this.#drop(id)) this.#onChange?.();
  }

  /** Fails everything waiting. */
  rejectAll(reason: unknown): void {
    for (const key of [...this.#decisions.keys()]) this.reject(key, reason);
  }

  #take(key: string): PromptWaiter<A, P>[] {
    const waiters = this.#decisions.get(key) ?? [];
    if (this.#decisions.delete(key)) this.#onChange?.();
    return waiters;
  }

  #drop(id: string): boolean {
    let dropped = false;
    for (const remaining of this.#resuming) {
      const at = remaining.findIndex((w) => w.id === id);
      if (at !== -1) remaining.splice(at, 1);
    }
    for (const [key, waiters] of this.#decisions) {
      const left = waiters.filter((w) => w.id !== id);
      if (left.length === waiters.length) continue;
      dropped = true;
      if (left.length === 0) this.#decisions.delete(key);
      else this.#decisions.set(key, left);
    }
    return dropped;
  }

  async #resumeBounded(w: PromptWaiter<A, P>, answer: A): Promise<void> {
    let timer: unknown = null;
    const timeout = new Promise<void>((resolve) => {
      timer = this.#timers.setTimeout(resolve, this.#resumeTimeout);
    });
    const run = (async () => w.resume(answer))().catch((e: unknown) => console.error('resumed prompt waiter failed', e));
    try {
      await Promise.race([run, timeout]);
    } finally {
      this.#timers.clearTimeout(timer);
    }
  }
}

/**
 * The identity of a host-key decision: the host as typed and its port (a
 * port of 0 or less counts as 22, an IPv6 literal goes in brackets), and
 * the key presented, so that another key for the same host is asked about
 * on its own.
 */
export function hostKeyDecisionKey(host: string, port: number, fingerprint: string): string {
  const p = Number.isInteger(port) && port > 0 ? port : 22;
  const h = host.includes(':') ? `[${host}]` : host;
  return `hostkey:${h}:${p} ${fingerprint}`;
}

/** The identity of a passphrase decision: the key file's path exactly as given. */
export function passphraseDecisionKey(keyPath: string): string {
  return `key:${keyPath}`;
}

/** The identity of a password decision: the remembered password's target key. */
export function passwordDecisionKey(targetKey: string): string {
  return `password:${targetKey}`;
}

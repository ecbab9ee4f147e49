// When a tab's SSH connection is brought back, and when it is left alone.
//
// Two decisions live here: whether the end of a session was deliberate (a
// shell the user ended, or the tmux wrapper reporting its own exit) or a
// dropped link, and whether a tab should be resumed when the machine comes
// back online. Around them sits the back-off ladder that spaces the
// attempts of one tab.

import { realTimers, type Timers } from './timers';

/** Delay before reconnect attempt 1 to 5 (93 seconds in all). */
export const RECONNECT_DELAYS_MS: readonly number[] = Object.freeze([3000, 6000, 12000, 24000, 48000]);

/** Attempts of one ladder before giving up until the network comes back. */
export const MAX_RECONNECT_ATTEMPTS = RECONNECT_DELAYS_MS.length;

/** The server's exit status when it sent none (killed by a signal, or the link died). */
export const NO_EXIT_STATUS = -1;

export type ConnectionStatus = 'connecting' | 'connected' | 'reconnecting' | 'disconnected' | 'error';

/** The wait before 1-based attempt `attempt`, or null when the ladder has no such step. */
export function reconnectDelayMs(attempt: number, delays: readonly number[] = RECONNECT_DELAYS_MS): number | null {
  if (!Number.isInteger(attempt) || attempt < 1) return null;
  return delays[attempt - 1] ?? null;
}

/**
 * Whether a session ended on purpose: the tmux wrapper reported an exit
 * code (any value), or the server reported an exit status of 0 or more.
 * A shell killed by a signal or a dead link reports neither.
 */
export function endedOnPurpose(exitStatus: number, wrapperExitCode?: number | null): boolean {
  if (wrapperExitCode !== undefined && wrapperExitCode !== null) return true;
  return Number.isFinite(exitStatus) && exitStatus >= 0;
}

export interface ClosedTab {
  /** The session's end was deliberate (see endedOnPurpose). */
  deliberate: boolean;
  /** The tab belongs to a saved host. */
  hasHost: boolean;
  /** Something still wants the connection back. */
  hasReconnectForm: boolean;
  /** The user closed or disconnected it, or asked for this close. */
  userClosed: boolean;
}

/** After "ssh:closed": start the ladder (true) or leave the tab disconnected (false). */
export function shouldReconnectAfterClose(tab: ClosedTab): boolean {
  return !tab.deliberate && tab.hasHost && tab.hasReconnectForm && !tab.userClosed;
}

export interface ResumableTab {
  status: ConnectionStatus;
  reconnectFormData?: unknown;
}

/**
 * Whether a tab is resumed when the machine comes back online: it has a
 * connection something wants back and is neither connected nor connecting.
 */
export function shouldResumeOnReconnect(tab: ResumableTab): boolean {
  return tab.reconnectFormData != null && tab.status !== 'connected' && tab.status !== 'connecting';
}

/** The result of one reconnect attempt: true when the tab is connected again. */
export type ReconnectAttempt = (tabId: string, attempt: number) => Promise<boolean>;

export interface ReconnectLadderOptions {
  /** Connects the tab again; a rejection counts as a failed attempt. */
  attempt: ReconnectAttempt;
  /** The last attempt failed; the tab waits for the network. */
  onGiveUp: (tabId: string) => void;
  /** An attempt's wait has begun. */
  onScheduled?: (tabId: string, attempt: number) => void;
  /** An attempt is about to run (after its wait). */
  onAttempt?: (tabId: string, attempt: number) => void;
  timers?: Timers;
  delays?: readonly number[];
  /**
   * An attempt that has not settled after this long counts as failed and
   * the ladder climbs on; its late outcome is ignored, so `attempt` should
   * treat a tab that is connected by then as done.
   */
  attemptTimeoutMs?: number;
}

export const RECONNECT_ATTEMPT_TIMEOUT_MS = 60_000;

interface Rung {
  /** Distinguishes this run of the ladder from a later one of the same tab. */
  token: number;
  attempt: number;
  timer: unknown;
  /** The attempt is running (its timer has fired). */
  running: boolean;
}

/**
 * The back-off ladder of every tab: attempt n waits the n-th delay, then
 * runs; a failure schedules the next; after the last one the tab is given
 * up. Cancelling or restarting a tab's ladder makes the results of an
 * attempt still running count for nothing.
 */
export class ReconnectLadder {
  readonly #opts: ReconnectLadderOptions;
  readonly #timers: Timers;
  readonly #delays: readonly number[];
  readonly #attemptTimeout: number;
  readonly #rungs = new Map<string, Rung>();
  #tokens = 0;

  constructor(options: ReconnectLadderOptions) {
    this.#opts = options;
    this.#timers = options.timers ?? realTimers;
    this.#delays = options.delays ?? RECONNECT_DELAYS_MS;
    this.#attemptTimeout = options.attemptTimeoutMs ?? RECONNECT_ATTEMPT_TIMEOUT_MS;
  }

  /** Starts (or restarts) the tab's ladder at `attempt`. */
  start(tabId: string, attempt = 1): void {
    this.cancel(tabId);
    this.#schedule(tabId, ++this.#tokens, attempt);
  }

  /** Stops the tab's ladder; a running attempt's outcome is ignored. */
  cancel(tabId: string): void {
    const rung = this.#rungs.get(tabId);
    if (!rung) return;
    if (!rung.running) this.#timers.clearTimeout(rung.timer);
    this.#rungs.delete(tabId);
  }

  cancelAll(): void {
    for (const tabId of [...this.#rungs.keys()]) this.cancel(tabId);
  }

  /** A timer is waiting or an attempt is running for the tab. */
  isActive(tabId: string): boolean {
    return this.#rungs.has(tabId);
  }

  /** The attempt the tab is waiting for or running, or 0. */
  attemptOf(tabId: string): number {
    return this.#rungs.get(tabId)?.attempt ?? 0;
  }

  /**
   * The machine is online again: every tab that should resume and has no
   * ladder running starts over at attempt 1. Returns the tabs started.
   */
  resumeOnline(tabs: Iterable<ResumableTab & { tabId: string }>): string[] {
    const started: string[] = [];
    for (const tab of tabs) {
      if (this.isActive(tab.tabId) || !shouldResumeOnReconnect(tab)) continue;
      this.start(tab.tabId, 1);
      started.push(tab.tabId);
    }
    return started;
  }

  #schedule(tabId: string, token: number, attempt: number): void {
    const delay = reconnectDelayMs(attempt, this.#delays);
    if (delay === null) {
      this.#rungs.delete(tabId);
      this.#opts.onGiveUp(tabId);
      return;
    }
    const rung: Rung = { token, attempt, timer: undefined, running: false };
    rung.timer = this.#timers.setTimeout(() => void this.#run(tabId, rung), delay);
    this.#rungs.set(tabId, rung);
    this.#opts.onScheduled?.(tabId, attempt);
  }

  async #run(tabId: string, rung: Rung): Promise<void> {
    if (this.#rungs.get(tabId) !== rung) return;
    rung.running = true;
    let ok = false;
    let timer: unknown = null;
    try {
      this.#opts.onAttempt?.(tabId, rung.attempt);
      const timeout = new Promise<boolean>((resolve) => {
        timer = this.#timers.setTimeout(() => resolve(false), this.#attemptTimeout);
      });
      ok = await Promise.race([this.#opts.attempt(tabId, rung.attempt), timeout]);
    } catch {
      ok = false;
    } finally {
      this.#timers.clearTimeout(timer);
    }
    // Cancelled or restarted meanwhile: that run owns the tab now.
    if (this.#rungs.get(tabId)?.token !== rung.token) return;
    if (ok) {
      this.#rungs.delete(tabId);
      return;
    }
    this.#schedule(tabId, rung.token, rung.attempt + 1);
  }
}

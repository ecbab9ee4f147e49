// What the tmux wrapper's markers in a protected shell's output mean for its
// session: attach-only waits, the wrapped shell's exit code, and whether the
// session's end was deliberate. The markers themselves are found and taken
// out of the stream with the other sequences (terminal/sequences.ts).

import type { WrapperMarker } from '../terminal/wrapperMarkers';
import { endedOnPurpose } from './reconnectPolicy';
import { realTimers, type Timers } from './timers';

/** How long an attach-only start may stay silent before it counts as failed. */
export const ATTACH_WAIT_MS = 15_000;

export interface MarkerResult {
  /** The protected session was gone and a fresh one was made. */
  sessionRecreated: boolean;
}

export interface CloseResult {
  /** The end was deliberate: no reconnect. */
  endedOnPurpose: boolean;
  /** The wrapper's exit code, when it reported one. */
  wrapperExitCode: number | undefined;
}

interface AttachWait {
  settle: (ok: boolean) => void;
}

/**
 * Follows the markers of every session: records the wrapper's exit code,
 * settles attach-only waits, and decides at "ssh:closed" whether the end
 * was deliberate.
 */
export class ExitSentinel {
  readonly #timers: Timers;
  readonly #exitCodes = new Map<string, number>();
  readonly #attachWaits = new Map<string, AttachWait>();

  constructor(timers: Timers = realTimers) {
    this.#timers = timers;
  }

  /**
   * Waits for an attach-only start to report: "attach=ok" gives true; an
   * exit marker with a non-zero code, the session's close, or `timeoutMs`
   * of silence gives false. Register it before the shell starts. A second
   * wait for the same session settles the first as false.
   */
  waitForAttach(sessionId: string, timeoutMs = ATTACH_WAIT_MS): Promise<boolean> {
    this.#settleAttach(sessionId, false);
    return new Promise<boolean>((resolve) => {
      const wait: AttachWait = {
        settle: (ok) => {
          this.#timers.clearTimeout(timer);
          if (this.#attachWaits.get(sessionId) === wait) this.#attachWaits.delete(sessionId);
          resolve(ok);
        },
      };
      const timer = this.#timers.setTimeout(() => wait.settle(false), timeoutMs);
      this.#attachWaits.set(sessionId, wait);
    });
  }

  /** Whether an attach wait is pending for the session. */
  isWaitingForAttach(sessionId: string): boolean {
    return this.#attachWaits.has(sessionId);
  }

  /** Acts on the markers found in one output chunk of a session, in stream order. */
  note(sessionId: string, markers: readonly WrapperMarker[]): MarkerResult {
    let sessionRecreated = false;
    for (const m of markers) {
      if (m.kind === 'attach-ok') this.#settleAttach(sessionId, true);
      else if (m.kind === 'session-fresh') sessionRecreated = true;
      else {
        this.#exitCodes.set(sessionId, m.code);
        if (m.code !== 0) this.#settleAttach(sessionId, false);
      }
    }
    return { sessionRecreated };
  }

  /** The wrapper's exit code for the session, if it reported one. */
  wrapperExitCode(sessionId: string): number | undefined {
    return this.#exitCodes.get(sessionId);
  }

  /** "ssh:closed": settles a pending attach wait as false and forgets the session. */
  closed(sessionId: string, exitStatus: number): CloseResult {
    this.#settleAttach(sessionId, false);
    const wrapperExitCode = this.#exitCodes.get(sessionId);
    this.#exitCodes.delete(sessionId);
    return { endedOnPurpose: endedOnPurpose(exitStatus, wrapperExitCode), wrapperExitCode };
  }

  /** Drops what is known of a session without deciding anything (tab removed). */
  forget(sessionId: string): void {
    this.#settleAttach(sessionId, false);
    this.#exitCodes.delete(sessionId);
  }

  #settleAttach(sessionId: string, ok: boolean): void {
    this.#attachWaits.get(sessionId)?.settle(ok);
  }
}

// Starting a plain shell in a given directory: the directory is remembered
// for the session before its shell starts, and shortly after the session's
// first output (the prompt is there by then) the shell is sent the cd.

import { INITIAL_CWD_DELAY_MS, initialCwdCommand, isAbsoluteRemoteDir } from './connectRules';
import { realTimers, type Timers } from './timers';

/** Writes to a session's shell (SSHWrite); failures are the caller's to ignore or report. */
export type ShellWriter = (sessionId: string, text: string) => Promise<void> | void;

export class InitialCwdSender {
  readonly #write: ShellWriter;
  readonly #timers: Timers;
  readonly #delayMs: number;
  readonly #dirs = new Map<string, string>();
  readonly #timersBySession = new Map<string, unknown>();

  constructor(write: ShellWriter, timers: Timers = realTimers, delayMs = INITIAL_CWD_DELAY_MS) {
    this.#write = write;
    this.#timers = timers;
    this.#delayMs = delayMs;
  }

  /** Remembers where the session's shell should start; only absolute directories count. */
  remember(sessionId: string, dir: string | undefined): void {
    if (isAbsoluteRemoteDir(dir)) this.#dirs.set(sessionId, dir);
  }

  /** The session produced output: the first time, schedule the cd. */
  output(sessionId: string): void {
    const dir = this.#dirs.get(sessionId);
    if (dir === undefined) return;
    this.#dirs.delete(sessionId);
    const timer = this.#timers.setTimeout(() => {
      this.#timersBySession.delete(sessionId);
      void (async () => {
        try {
          await this.#write(sessionId, initialCwdCommand(dir));
        } catch {
          // The shell may be gone already; it then starts where it starts.
        }
      })();
    }, this.#delayMs);
    this.#timersBySession.set(sessionId, timer);
  }

  /** The session ended: nothing more is sent to it. */
  forget(sessionId: string): void {
    this.#dirs.delete(sessionId);
    const timer = this.#timersBySession.get(sessionId);
    if (timer !== undefined) this.#timers.clearTimeout(timer);
    this.#timersBySession.delete(sessionId);
  }
}

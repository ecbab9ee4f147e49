// Whether SSH agent authentication can work on this machine. The agent is
// asked once and the answer kept, so forms can grey out the agent option
// without a probe per keystroke; a refresh asks again. A probe that fails
// (or does not answer in time) leaves the status unknown rather than "not
// available", so a working setup is never greyed out by a passing error.

import { App } from '../bridge/generated';
import type { AgentStatus } from '../bridge/models';
import { realTimers, type Timers } from './timers';

export type AgentAvailability = 'unknown' | 'available' | 'unavailable';

export const AGENT_PROBE_TIMEOUT_MS = 10_000;

export interface SshAgentStoreOptions {
  probe?: () => Promise<AgentStatus>;
  timers?: Timers;
  timeoutMs?: number;
}

export class SshAgentStore {
  /** The last answer, or null while unknown. */
  status = $state<AgentStatus | null>(null);
  /** A probe is running. */
  probing = $state(false);

  readonly #probe: () => Promise<AgentStatus>;
  readonly #timers: Timers;
  readonly #timeoutMs: number;
  #running: Promise<AgentStatus | null> | null = null;
  #asked = false;

  constructor(options: SshAgentStoreOptions = {}) {
    this.#probe = options.probe ?? (() => App.SSHAgentStatus());
    this.#timers = options.timers ?? realTimers;
    this.#timeoutMs = options.timeoutMs ?? AGENT_PROBE_TIMEOUT_MS;
  }

  get availability(): AgentAvailability {
    if (!this.status) return 'unknown';
    return this.status.available ? 'available' : 'unavailable';
  }

  /** Asks the agent the first time only; afterwards the kept answer (or the running probe). */
  ensure(): Promise<AgentStatus | null> {
    if (this.#running) return this.#running;
    if (this.#asked) return Promise.resolve(this.status);
    return this.refresh();
  }

  /** Asks again; joins a probe that is already running. */
  refresh(): Promise<AgentStatus | null> {
    if (this.#running) return this.#running;
    this.#asked = true;
    this.probing = true;
    const run = this.#ask().then((status) => {
      this.status = status;
      this.probing = false;
      this.#running = null;
      return status;
    });
    this.#running = run;
    return run;
  }

  /** The probe's answer, or null when it failed or took too long. */
  async #ask(): Promise<AgentStatus | null> {
    let timer: unknown = null;
    const timeout = new Promise<null>((resolve) => {
      timer = this.#timers.setTimeout(() => resolve(null), this.#timeoutMs);
    });
    try {
      const answer = this.#probe().then(
        (s) => (isAgentStatus(s) ? s : null),
        () => null,
      );
      return await Promise.race([answer, timeout]);
    } catch {
      return null;
    } finally {
      this.#timers.clearTimeout(timer);
    }
  }
}

function isAgentStatus(x: unknown): x is AgentStatus {
  return x !== null && typeof x === 'object' && typeof (x as AgentStatus).available === 'boolean';
}

export const sshAgentStore = new SshAgentStore();

// The main window's background monitoring: every connected host that has
// monitoring enabled gets its readings collected into the history and its
// poller started, once per host; a host left without a connected connection
// stops being listened to. Its poller on the backend is left running (its
// polls fail and report "stale" until it is started again).

export interface CoordinatedConnection {
  hostId: number | null;
  status: string;
  sessionId: string;
}

export interface CoordinatorDeps {
  /** Whether the host has monitoring enabled; unknown hosts count as not enabled. */
  monitoringEnabled(hostId: number): boolean;
  /** Collects the host's readings into the history until the returned release is called. */
  watch(hostId: number): () => void;
  start(hostId: number, sessionId: string): Promise<unknown>;
}

/** Per host, the session of its first connected connection that has one. */
export function connectedSessions(connections: Iterable<CoordinatedConnection>): Map<number, string> {
  const out = new Map<number, string>();
  for (const c of connections) {
    if (c.hostId === null || c.status !== 'connected' || c.sessionId === '') continue;
    if (!out.has(c.hostId)) out.set(c.hostId, c.sessionId);
  }
  return out;
}

export class MonitorCoordinator {
  readonly #deps: CoordinatorDeps;
  /** Hosts being handled, with the release of their readings. */
  readonly #handled = new Map<number, () => void>();

  constructor(deps: CoordinatorDeps) {
    this.#deps = deps;
  }

  /** The hosts handled now. */
  hosts(): number[] {
    return [...this.#handled.keys()];
  }

  /** Brings the handled hosts in line with the connections as they are now. */
  sync(connections: Iterable<CoordinatedConnection>): void {
    const live = connectedSessions(connections);
    for (const [hostId, off] of [...this.#handled]) {
      if (live.has(hostId)) continue;
      off();
      this.#handled.delete(hostId);
    }
    for (const [hostId, sessionId] of live) {
      if (this.#handled.has(hostId) || !this.#deps.monitoringEnabled(hostId)) continue;
      this.#handled.set(hostId, this.#deps.watch(hostId));
      // A host that cannot be monitored says so through its status events.
      this.#deps.start(hostId, sessionId).catch((e: unknown) => console.warn(`monitoring host ${hostId} did not start`, e));
    }
  }

  /** Stops listening to every host. */
  dispose(): void {
    for (const off of this.#handled.values()) off();
    this.#handled.clear();
  }
}

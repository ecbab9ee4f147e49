// The map of every tab's connection state, keyed by tab identity, as the
// views read it (reactively). Changes go through `apply`, which runs the transition
// rules; handlers always read the current map, never a copy taken earlier.

import { SvelteMap } from 'svelte/reactivity';
import {
  connectionForSession,
  firstPending,
  nextConnectionState,
  pickHostConnection,
  type ConnectionEvent,
  type ConnectionState,
} from './connectionState';

export class ConnectionStates {
  /** Tab id → state, in the order the tabs first connected. Each state is replaced, never changed in place. */
  readonly byTab = new SvelteMap<string, ConnectionState>();

  /** Applies one event to a tab; returns its new state (undefined when the tab has none). */
  apply(tabId: string, event: ConnectionEvent): ConnectionState | undefined {
    const next = nextConnectionState(this.byTab.get(tabId), tabId, event);
    if (next) this.byTab.set(tabId, next);
    return next;
  }

  /** Applies one event to several tabs (e.g. all tabs waiting on one prompt). */
  applyAll(tabIds: Iterable<string>, event: ConnectionEvent): void {
    for (const tabId of tabIds) this.apply(tabId, event);
  }

  get(tabId: string): ConnectionState | undefined {
    return this.byTab.get(tabId);
  }

  /** Drops a tab's state. */
  remove(tabId: string): void {
    this.byTab.delete(tabId);
  }

  /** Every tab's state, in the order the tabs first connected. */
  getConnections(): ConnectionState[] {
    return [...this.byTab.values()];
  }

  forSession(sessionId: string): ConnectionState | undefined {
    return connectionForSession(this.getConnections(), sessionId);
  }

  forHost(hostId: number): ConnectionState | undefined {
    return pickHostConnection(this.getConnections(), hostId);
  }

  /** The first connection waiting for a host-key decision: its dialog is the one shown. */
  get pendingHostKeyConn(): ConnectionState | undefined {
    return firstPending(this.getConnections(), 'pendingHostKey');
  }

  get pendingPassphraseConn(): ConnectionState | undefined {
    return firstPending(this.getConnections(), 'pendingPassphrase');
  }

  get pendingPasswordConn(): ConnectionState | undefined {
    return firstPending(this.getConnections(), 'pendingPassword');
  }
}

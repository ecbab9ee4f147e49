// The main window's numbers of open tunnels per host, and how many of them
// cannot reach their target, for the host list's tunnel button. Asked at
// start and again on every "tunnels:changed"; a failed refresh keeps the
// numbers the window had.

import { App } from '../bridge/generated';
import { bridge as currentBridge, type Bridge } from '../bridge/runtime';
import { tunnelCountOf, type TunnelCount } from '../hosts/tunnelRules';

export interface TunnelCountSource {
  /** Open tunnels per host id (as text); hosts without tunnels absent. */
  counts(): Promise<Record<string, number>>;
  /** Of those, the ones whose target does not answer. */
  down(): Promise<Record<string, number>>;
}

const backend: TunnelCountSource = {
  counts: () => App.TunnelCountsByHost(),
  down: () => App.TunnelDownByHost(),
};

export class TunnelCountStore {
  counts = $state.raw<Readonly<Record<string, number>>>({});
  down = $state.raw<Readonly<Record<string, number>>>({});

  readonly #source: TunnelCountSource;
  // Answers of an older refresh that arrive after a newer one are dropped.
  #asked = 0;
  #applied = 0;

  constructor(source: TunnelCountSource = backend) {
    this.#source = source;
  }

  /** A host's open and down tunnels. */
  of(hostId: number): TunnelCount {
    return tunnelCountOf(this.counts, this.down, hostId);
  }

  /** Asks the backend again; resolves false (the old numbers stay) when it could not answer. */
  async refresh(): Promise<boolean> {
    const mine = ++this.#asked;
    try {
      const [counts, down] = await Promise.all([this.#source.counts(), this.#source.down()]);
      if (mine < this.#applied) return true;
      this.#applied = mine;
      this.counts = counts;
      this.down = down;
      return true;
    } catch (e) {
      console.warn('asking for the tunnel counts failed', e);
      return false;
    }
  }

  /** Follows "tunnels:changed" and asks once now; returns the function that stops it. */
  start(b: Bridge = currentBridge()): () => void {
    const off = b.on('tunnels:changed', () => void this.refresh());
    void this.refresh();
    return off;
  }
}

/** The main window's tunnel counts. */
export const tunnelCountStore = new TunnelCountStore();

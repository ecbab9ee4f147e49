// How tab views find their host's saved record: the main window's host list,
// handed down as a context.

import { getContext, setContext } from 'svelte';
import type { Host } from '../../bridge/models';

const HOSTS = Symbol('korvane.hosts');

export interface HostLookup {
  host(id: number): Host | undefined;
  /** Reads the host list again, when the window holding it can. */
  reload?(): Promise<void>;
}

export function setHostLookup(lookup: HostLookup): void {
  setContext(HOSTS, lookup);
}

export function hostLookup(): HostLookup {
  return getContext<HostLookup | undefined>(HOSTS) ?? { host: () => undefined };
}

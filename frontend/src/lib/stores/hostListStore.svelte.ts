// The main window's lists of hosts, groups and selectable keys.

import { App } from '../bridge/generated';
import type { Host, HostGroup, SSHKey } from '../bridge/models';
import { reportError } from '../errors';

export interface HostListBackend {
  hosts(): Promise<Host[]>;
  groups(): Promise<HostGroup[]>;
  keys(): Promise<SSHKey[]>;
}

const bridgeLists: HostListBackend = {
  hosts: () => App.GetHosts(),
  groups: () => App.GetGroups(),
  keys: () => App.GetSSHKeys(),
};

export class HostListStore {
  hosts = $state<Host[]>([]);
  groups = $state<HostGroup[]>([]);
  keys = $state<SSHKey[]>([]);
  /** The host list has been read successfully at least once. */
  loaded = $state(false);

  readonly #backend: HostListBackend;
  #loads = 0;

  constructor(backend: HostListBackend = bridgeLists) {
    this.#backend = backend;
  }

  /** Reads the three lists at once; each failure is shown as a toast and keeps that list as it was. */
  async load(): Promise<void> {
    const load = ++this.#loads;
    const [hosts, groups, keys] = await Promise.allSettled([this.#backend.hosts(), this.#backend.groups(), this.#backend.keys()]);
    // A newer load has fresher lists; its results count, not these.
    if (load !== this.#loads) return;
    if (hosts.status === 'fulfilled') {
      this.hosts = hosts.value;
      this.loaded = true;
    } else reportError(hosts.reason);
    if (groups.status === 'fulfilled') this.groups = groups.value;
    else reportError(groups.reason);
    if (keys.status === 'fulfilled') this.keys = keys.value;
    else reportError(keys.reason);
  }

  /** The host with that id, if listed. */
  host(id: number): Host | undefined {
    return this.hosts.find((h) => h.id === id);
  }

  /**
   * "host:connected" ([host id, RFC 3339 stamp]): the host's last-connected
   * time in the list held, so that "Last used" reorders without a reload.
   * Anything else, or a host not listed, changes nothing.
   */
  stampConnected(data: unknown): boolean {
    if (!Array.isArray(data)) return false;
    const [id, at] = data as unknown[];
    if (typeof id !== 'number' || typeof at !== 'string' || at === '') return false;
    const i = this.hosts.findIndex((h) => h.id === id);
    const host = this.hosts[i];
    if (!host) return false;
    this.hosts[i] = { ...host, lastConnectedAt: at };
    return true;
  }
}

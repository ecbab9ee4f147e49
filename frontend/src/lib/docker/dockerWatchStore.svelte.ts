// The states of each host's watched containers, as the Docker tab last saw
// them; the dashboard's container badges read them. Cleared per host when
// the host disconnects.

import { SvelteMap } from 'svelte/reactivity';

export interface WatchedStatus {
  name: string;
  state: string;
}

export class DockerWatchStore {
  readonly #byHost = new SvelteMap<number, readonly WatchedStatus[]>();

  get(hostId: number): readonly WatchedStatus[] {
    return this.#byHost.get(hostId) ?? [];
  }

  set(hostId: number, statuses: readonly WatchedStatus[]): void {
    this.#byHost.set(hostId, statuses);
  }

  clear(hostId: number): void {
    this.#byHost.delete(hostId);
  }
}

export const dockerWatchStore = new DockerWatchStore();

/** The watched containers' names and states, in the order of the watched names; a name not listed is left out. */
export function watchedStatuses(watched: Iterable<string>, containers: readonly { name: string; state: string }[]): WatchedStatus[] {
  const byName = new Map(containers.map((c) => [c.name, c.state]));
  const out: WatchedStatus[] = [];
  for (const name of watched) {
    const state = byName.get(name);
    if (state !== undefined) out.push({ name, state });
  }
  return out;
}

// What the last probe said about each host's Docker daemon, for the host
// overview's badge. The host workspace probes when the host's session
// becomes connected.

import { SvelteMap } from 'svelte/reactivity';
import { errorSourceText } from '../errors';
import { dockerService } from './dockerService';
import { dockerWatchStore } from './dockerWatchStore.svelte';

export interface DockerProbe {
  available: boolean;
  /** Why not, when the probe said. */
  reason: string;
}

export class DockerAvailabilityStore {
  readonly #byHost = new SvelteMap<number, DockerProbe>();

  get(hostId: number): DockerProbe | undefined {
    return this.#byHost.get(hostId);
  }

  set(hostId: number, probe: DockerProbe): void {
    this.#byHost.set(hostId, probe);
  }

  clear(hostId: number): void {
    this.#byHost.delete(hostId);
  }
}

export const dockerAvailability = new DockerAvailabilityStore();

/**
 * A host workspace's companion: probes when the host's session becomes
 * connected, forgets the result (and the watched states) when it goes, and
 * lets go of the host's Docker client when the workspace closes.
 */
export class DockerHostWatch {
  readonly #hostId: number;
  readonly #store: DockerAvailabilityStore;
  #session = '';
  #used = false;

  constructor(hostId: number, store: DockerAvailabilityStore = dockerAvailability) {
    this.#hostId = hostId;
    this.#store = store;
  }

  /** The host's connected session now (empty without one). */
  session(sessionId: string): void {
    if (sessionId === this.#session) return;
    this.#session = sessionId;
    if (sessionId === '') {
      this.#store.clear(this.#hostId);
      dockerWatchStore.clear(this.#hostId);
      return;
    }
    this.#used = true;
    void dockerService.checkAvailable(this.#hostId, sessionId).then(
      (info) => {
        if (this.#session === sessionId) this.#store.set(this.#hostId, { available: info?.available === true, reason: info?.error ?? '' });
      },
      (error: unknown) => {
        if (this.#session === sessionId) this.#store.set(this.#hostId, { available: false, reason: errorSourceText(error) });
      },
    );
  }

  /** The workspace closes. */
  dispose(): void {
    this.#store.clear(this.#hostId);
    if (this.#used) void dockerService.disconnect(this.#hostId).catch(() => undefined);
  }
}

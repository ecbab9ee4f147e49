// Keeps each connected host's last-session layout on disk: 3 s after the
// workspaces (or a tab's font size) last changed, every workspace that holds
// a shell while its host is connected is saved, unless its tree is the same
// as the last one saved for that host. The disconnect and quit paths save at
// once.

import type { PaneNode as SavedNode } from '../bridge/models';
import type { ConnectionState } from '../connection/connectionState';
import type { Workspace } from './hostTabsStore.svelte';
import { outline, serialisePaneTree, shouldSnapshotLastSession, type SerialiseDeps } from './layoutCodec';

export const SNAPSHOT_DEBOUNCE_MS = 3000;

export interface SnapshotDeps extends Omit<SerialiseDeps, 'fontSizes'> {
  workspaces: () => ReadonlyMap<number, Workspace>;
  connections: () => readonly ConnectionState[];
  fontSizes: () => Readonly<Record<string, number>>;
  save: (hostId: number, tree: SavedNode) => Promise<void>;
  log?: (line: string) => void;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

export class LastSessionSnapshots {
  readonly #d: SnapshotDeps;
  /** Host → the text of the tree last saved for it. */
  readonly #saved = new Map<number, string>();
  #timer: unknown = null;

  constructor(deps: SnapshotDeps) {
    this.#d = deps;
  }

  /** A workspace or a font size changed: (re)start the wait. */
  changed(): void {
    const clear = this.#d.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
    const set = this.#d.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    if (this.#timer !== null) clear(this.#timer);
    this.#timer = set(() => {
      this.#timer = null;
      void this.flush();
    }, SNAPSHOT_DEBOUNCE_MS);
  }

  /** Stops a pending wait. */
  dispose(): void {
    if (this.#timer !== null) (this.#d.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>)))(this.#timer);
    this.#timer = null;
  }

  #tree(ws: Workspace): SavedNode {
    const tree = serialisePaneTree(ws, { ...this.#d, fontSizes: this.#d.fontSizes() });
    this.#d.log?.(`SAVE host ${ws.hostId} ${outline(tree)}`);
    return tree;
  }

  async #save(hostId: number, tree: SavedNode, onlyWhenChanged: boolean): Promise<void> {
    const text = JSON.stringify(tree);
    if (onlyWhenChanged && this.#saved.get(hostId) === text) return;
    this.#saved.set(hostId, text);
    try {
      await this.#d.save(hostId, tree);
    } catch (e) {
      // Tried again at the next change.
      if (this.#saved.get(hostId) === text) this.#saved.delete(hostId);
      console.warn(`saving the last-session layout of host ${hostId} failed`, e);
    }
  }

  /** Saves every qualifying workspace whose tree changed since its last save. */
  async flush(): Promise<void> {
    const connections = this.#d.connections();
    const jobs: Promise<void>[] = [];
    for (const [hostId, ws] of this.#d.workspaces()) {
      if (!shouldSnapshotLastSession(ws, connections, hostId)) continue;
      const tree = serialisePaneTree(ws, { ...this.#d, fontSizes: this.#d.fontSizes() });
      if (this.#saved.get(hostId) === JSON.stringify(tree)) continue;
      this.#d.log?.(`SAVE host ${hostId} ${outline(tree)}`);
      jobs.push(this.#save(hostId, tree, true));
    }
    await Promise.all(jobs);
  }

  /** The user confirmed quitting: every qualifying workspace, all awaited. */
  async saveAll(): Promise<void> {
    this.dispose();
    const connections = this.#d.connections();
    const jobs: Promise<void>[] = [];
    for (const [hostId, ws] of this.#d.workspaces()) {
      if (shouldSnapshotLastSession(ws, connections, hostId)) jobs.push(this.#save(hostId, this.#tree(ws), false));
    }
    await Promise.all(jobs);
  }

  /** The host is about to be disconnected: its layout, when it holds a shell. */
  async saveHost(hostId: number): Promise<void> {
    const ws = this.#d.workspaces().get(hostId);
    if (!ws || !shouldSnapshotLastSession(ws, this.#d.connections(), hostId)) return;
    await this.#save(hostId, this.#tree(ws), false);
  }
}

/**
 * Starts the continuous snapshot over the live stores: every change of the
 * workspace map or of a tab's font size restarts the wait. Returns the stop.
 */
export function watchSnapshots(snapshots: LastSessionSnapshots, read: () => unknown): () => void {
  let first = true;
  const stop = $effect.root(() => {
    $effect(() => {
      read();
      if (first) {
        first = false;
        return;
      }
      snapshots.changed();
    });
  });
  return () => {
    stop();
    snapshots.dispose();
  };
}

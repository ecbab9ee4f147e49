// The tree's own cache of directory listings for one SSH session: the last
// listing of each directory, the directories being listed, and the last
// listing error of each. A directory is never listed twice at the same time.

import { SvelteMap, SvelteSet } from 'svelte/reactivity';
import { t } from '../../i18n';
import { App } from '../bridge/generated';
import type { FileEntry } from '../bridge/models';
import { errorText } from '../errors';
import { isAtOrBelow } from './remotePaths';

export type ListFn = (sessionId: string, dir: string) => Promise<FileEntry[]>;

export class TreeListings {
  readonly entries = new SvelteMap<string, readonly FileEntry[]>();
  readonly busy = new SvelteSet<string>();
  readonly errors = new SvelteMap<string, string>();
  readonly #running = new Map<string, Promise<readonly FileEntry[] | null>>();

  constructor(
    readonly sessionId: string,
    private readonly listFn: ListFn = (session, dir) => App.SFTPList(session, dir),
  ) {}

  /**
   * Lists a directory: its previous error is cleared, a success replaces
   * the cached listing, a failure records the error text. While a listing
   * of the directory runs, its result is shared instead of asking again.
   * Resolves to the listing, or null when it failed.
   */
  list(dir: string): Promise<readonly FileEntry[] | null> {
    const running = this.#running.get(dir);
    if (running) return running;
    this.errors.delete(dir);
    this.busy.add(dir);
    const job = this.listFn(this.sessionId, dir).then(
      (list) => {
        this.entries.set(dir, list);
        return list as readonly FileEntry[];
      },
      (e: unknown) => {
        this.errors.set(dir, errorText(e, t));
        return null;
      },
    );
    const done = job.finally(() => {
      this.#running.delete(dir);
      this.busy.delete(dir);
    });
    this.#running.set(dir, done);
    return done;
  }

  /** Drops the cached listing and then lists afresh. */
  relist(dir: string): Promise<readonly FileEntry[] | null> {
    this.entries.delete(dir);
    return this.list(dir);
  }

  drop(dir: string): void {
    this.entries.delete(dir);
  }

  /** Forgets the listings and errors of a directory and everything below it. */
  forgetBelow(dir: string): void {
    for (const key of [...this.entries.keys()]) if (isAtOrBelow(key, dir)) this.entries.delete(key);
    for (const key of [...this.errors.keys()]) if (isAtOrBelow(key, dir)) this.errors.delete(key);
  }

  /** The directory needs listing: none cached, none running, no error recorded. */
  wants(dir: string): boolean {
    return !this.entries.has(dir) && !this.busy.has(dir) && !this.errors.has(dir);
  }
}

// Every open file with unsaved edits, for the quit and close-workspace
// warnings. Files opened in the file browser carry their dirty flag in its
// state; a file tab's editor registers here while it holds edits, since such
// a file is in no browser's strip.

import { SvelteMap } from 'svelte/reactivity';
import { sftpStore, type SftpStore } from './sftpStore.svelte';

export interface UnsavedFile {
  sessionId: string;
  path: string;
}

export class UnsavedPreviews {
  readonly #browsers: Pick<SftpStore, 'dirtyPaths'>;
  /** Keyed by the editor's owner (a file tab's id). */
  readonly #tabs = new SvelteMap<string, UnsavedFile>();

  constructor(browsers: Pick<SftpStore, 'dirtyPaths'> = sftpStore) {
    this.#browsers = browsers;
  }

  /** Records that an editor outside the browser holds edits (`file`) or none (null). */
  set(owner: string, file: UnsavedFile | null): void {
    const current = this.#tabs.get(owner);
    if (file === null) {
      if (current) this.#tabs.delete(owner);
    } else if (current?.sessionId !== file.sessionId || current.path !== file.path) {
      this.#tabs.set(owner, { ...file });
    }
  }

  /** Paths with unsaved edits: of one SFTP session, or of all. Reactive. */
  paths(sessionId?: string): string[] {
    const tabs = [...this.#tabs.values()].filter((f) => sessionId === undefined || f.sessionId === sessionId);
    return [...this.#browsers.dirtyPaths(sessionId), ...tabs.map((f) => f.path)];
  }

  /** How many open files would lose edits. Reactive. */
  count(): number {
    return this.paths().length;
  }
}

export const unsavedPreviews = new UnsavedPreviews();

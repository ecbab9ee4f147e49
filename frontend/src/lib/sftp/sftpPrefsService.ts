// Saving a host's bookmarks and show-hidden switch whenever the user
// changes them. What a browser finds when it appears, and what the opening
// restores from the saved preferences, is never written back.

import { App } from '../bridge/generated';

export type SavePrefs = (hostId: number, roots: string[], showHidden: boolean) => Promise<void>;

const signature = (roots: readonly string[], showHidden: boolean) => JSON.stringify([roots, showHidden]);

export class SftpPrefsService {
  /** Session → the preferences last seen (saved or taken as they were). */
  readonly #seen = new Map<string, string>();
  readonly #restoring = new Set<string>();
  /** Sessions whose saved preferences could not be restored: saving would overwrite them. */
  readonly #frozen = new Set<string>();

  constructor(private readonly save: SavePrefs = (hostId, roots, showHidden) => App.SaveHostSftpPrefs(hostId, roots, showHidden)) {}

  beginRestore(sessionId: string): void {
    this.#restoring.add(sessionId);
    this.#seen.delete(sessionId);
  }

  /**
   * The restore is over: what it left is the baseline. Without `savable`
   * (the saved preferences were never applied) nothing of this session is saved.
   */
  endRestore(sessionId: string, now: { roots: readonly string[]; showHidden: boolean } | undefined, savable: boolean): void {
    this.#restoring.delete(sessionId);
    if (!savable) this.#frozen.add(sessionId);
    else this.#frozen.delete(sessionId);
    if (now) this.#seen.set(sessionId, signature(now.roots, now.showHidden));
  }

  /**
   * A browser shows these preferences: the first sight is the baseline;
   * any later difference is saved (failures ignored).
   */
  observe(sessionId: string, hostId: number, roots: readonly string[], showHidden: boolean): void {
    if (this.#restoring.has(sessionId) || this.#frozen.has(sessionId)) return;
    const now = signature(roots, showHidden);
    const before = this.#seen.get(sessionId);
    this.#seen.set(sessionId, now);
    if (before === undefined || before === now) return;
    void this.save(hostId, [...roots], showHidden).catch(() => undefined);
  }

  forget(sessionId: string): void {
    this.#seen.delete(sessionId);
    this.#restoring.delete(sessionId);
    this.#frozen.delete(sessionId);
  }
}

export const sftpPrefs = new SftpPrefsService();

// The file browser's dealings with the backend: opening a session's browser
// (with the host's saved bookmarks), ending it, and the entry operations of
// the tree. Failures of entry operations are recorded in the browser state.

import { t } from '../../i18n';
import { App } from '../bridge/generated';
import type { FileEntry } from '../bridge/models';
import { errorText, reportError } from '../errors';
import { checkNewName, isInvalidName, type NameProblem } from './newEntry';
import { isAtOrBelow, joinPath, parentDir, trimSlashes } from './remotePaths';
import { sftpPrefs, type SftpPrefsService } from './sftpPrefsService';
import { sftpStore, type SftpStore } from './sftpStore.svelte';
import { isDesktop } from '../shell';

/** Bookmarks and switch as saved on the host. */
export interface SavedPrefs {
  roots: readonly string[];
  showHidden: boolean;
}

/** What the entry operations need of the tree showing the session. */
export interface TreeAccess {
  /** Lists a directory into the tree; null when it failed. */
  list(dir: string): Promise<readonly FileEntry[] | null>;
  /** Drops the cached listing first, then lists. */
  relist(dir: string): Promise<readonly FileEntry[] | null>;
  /** The recorded listing error of a directory. */
  errorOf(dir: string): string | undefined;
  /** Forgets listings at and below a path. */
  forgetBelow(path: string): void;
}

export type SftpApi = Pick<
  typeof App,
  | 'SFTPOpen'
  | 'SFTPResolveHome'
  | 'SFTPList'
  | 'SFTPRefreshTree'
  | 'SFTPWrite'
  | 'SFTPMkdir'
  | 'SFTPRename'
  | 'SFTPDelete'
  | 'SFTPDownload'
  | 'SFTPUpload'
  | 'SFTPClose'
  | 'SFTPStat'
  | 'GetHost'
>;

export type NewEntryCheck =
  | { status: 'cancel' }
  | { status: 'refused'; problem: NameProblem }
  | { status: 'ok'; path: string };

interface Opening {
  promise: Promise<void>;
}

export class SftpService {
  readonly #opening = new Map<string, Opening>();
  /** Sessions whose saved preferences were applied to their state. */
  readonly #applied = new Set<string>();

  constructor(
    private readonly store: SftpStore = sftpStore,
    private readonly prefs: SftpPrefsService = sftpPrefs,
    private readonly api: SftpApi = App,
  ) {}

  /**
   * Makes sure the session has browser state with the host's saved
   * preferences applied. Without state: SFTPOpen, SFTPResolveHome, init
   * (home "~" after any failure there), then the saved show-hidden switch and
   * each saved bookmark that still lists (the others are dropped with a
   * warning). State that exists without them (opened from a terminal link)
   * only gets the preferences. Never runs twice at once for a session.
   */
  open(sessionId: string, hostId: number, fallback: SavedPrefs | null = null): Promise<void> {
    const running = this.#opening.get(sessionId);
    if (running) return running.promise;
    if (this.store.get(sessionId) && this.#applied.has(sessionId)) return Promise.resolve();
    const me: Opening = { promise: Promise.resolve() };
    const current = () => this.#opening.get(sessionId) === me;
    me.promise = (async () => {
      this.prefs.beginRestore(sessionId);
      let usable = true;
      if (!this.store.get(sessionId)) {
        let home = '~';
        try {
          await this.api.SFTPOpen(sessionId, hostId);
        } catch (e) {
          usable = false;
          console.warn('SFTP could not be opened', e);
        }
        if (usable) {
          try {
            home = (await this.api.SFTPResolveHome(sessionId)).trim() || '~';
          } catch (e) {
            console.warn('the remote home could not be resolved', e);
          }
        }
        if (!current()) return;
        this.store.init(sessionId, home);
      }
      const savable = usable && (await this.#applySaved(sessionId, hostId, fallback, current));
      if (!current()) return;
      this.#applied.add(sessionId);
      this.prefs.endRestore(sessionId, this.store.get(sessionId), savable);
    })().finally(() => {
      if (current()) this.#opening.delete(sessionId);
    });
    this.#opening.set(sessionId, me);
    return me.promise;
  }

  /** Applies the saved preferences; false when they could not be read (then they must not be overwritten). */
  async #applySaved(sessionId: string, hostId: number, fallback: SavedPrefs | null, current: () => boolean): Promise<boolean> {
    let saved: SavedPrefs | null = fallback;
    try {
      const host = await this.api.GetHost(hostId);
      if (host) saved = { roots: host.sftpRoots ?? [], showHidden: host.sftpShowHidden === true };
    } catch {
      if (!fallback) return false;
    }
    if (!current()) return false;
    if (!saved) return true;
    this.store.setShowHidden(sessionId, saved.showHidden);
    for (const root of saved.roots.map(trimSlashes)) {
      const state = this.store.get(sessionId);
      if (!state || !current()) return false;
      if (root === '' || state.roots.includes(root)) continue;
      try {
        await this.api.SFTPList(sessionId, root);
        if (current()) this.store.addRoot(sessionId, root);
      } catch (e) {
        console.warn(`bookmark ${root} no longer lists; dropped`, e);
      }
    }
    return true;
  }

  /** Ends the session's SFTP subsystem and drops its browser state. Failures are ignored. */
  close(sessionId: string): void {
    this.#opening.delete(sessionId);
    this.#applied.delete(sessionId);
    this.prefs.forget(sessionId);
    this.store.destroy(sessionId);
    void this.api.SFTPClose(sessionId).catch(() => undefined);
  }

  /**
   * Checks a name typed into the new-entry row of `dir`. Blank cancels; a
   * name that is no single segment is refused. For a file the directory is
   * listed afresh first (a failure cancels and is recorded) and a name that
   * exists exactly is refused.
   */
  async checkNewEntry(sessionId: string, dir: string, kind: 'file' | 'folder', typed: string, tree: TreeAccess): Promise<NewEntryCheck> {
    const name = typed.trim();
    if (name === '') return { status: 'cancel' };
    if (isInvalidName(name)) return { status: 'refused', problem: { key: 'sftp.nameInvalid' } };
    if (kind === 'file') {
      try {
        await this.api.SFTPRefreshTree(sessionId, dir);
      } catch (e) {
        this.store.setError(sessionId, errorText(e, t));
        return { status: 'cancel' };
      }
      const listing = await tree.list(dir);
      if (!listing) {
        this.store.setError(sessionId, tree.errorOf(dir) ?? t('errors.UNKNOWN'));
        return { status: 'cancel' };
      }
      const problem = checkNewName(name, listing.map((e) => e.name));
      if (problem) return { status: 'refused', problem };
    }
    return { status: 'ok', path: joinPath(dir, name) };
  }

  /** Creates the checked entry in `dir`; on success the directory is listed again. Returns whether it was made. */
  async create(sessionId: string, dir: string, path: string, kind: 'file' | 'folder', tree: TreeAccess): Promise<boolean> {
    try {
      if (kind === 'file') await this.api.SFTPWrite(sessionId, path, '');
      else await this.api.SFTPMkdir(sessionId, path);
    } catch (e) {
      this.store.setError(sessionId, errorText(e, t));
      return false;
    }
    await tree.list(dir);
    return true;
  }

  /** Renames; on success the open files at or below the old path close and the parent is listed afresh. */
  async rename(sessionId: string, from: string, to: string, tree: TreeAccess): Promise<boolean> {
    try {
      await this.api.SFTPRename(sessionId, from, to);
    } catch (e) {
      this.store.setError(sessionId, errorText(e, t));
      return false;
    }
    this.#gone(sessionId, from, tree);
    await tree.relist(parentDir(from));
    return true;
  }

  /** Deletes; on success the open files at or below the path close and the parent is listed afresh. */
  async remove(sessionId: string, path: string, tree: TreeAccess): Promise<boolean> {
    try {
      await this.api.SFTPDelete(sessionId, path);
    } catch (e) {
      this.store.setError(sessionId, errorText(e, t));
      return false;
    }
    this.#gone(sessionId, path, tree);
    await tree.relist(parentDir(path));
    return true;
  }

  /** A path no longer exists: its open files close, its open folders collapse, its listings go. */
  #gone(sessionId: string, path: string, tree: TreeAccess): void {
    this.store.closePreviewsBelow(sessionId, path);
    const state = this.store.get(sessionId);
    if (state) {
      this.store.collapse(sessionId, [...state.expandedPaths].filter((p) => isAtOrBelow(p, path)));
      if (state.selectedPath !== null && isAtOrBelow(state.selectedPath, path)) this.store.setSelectedPath(sessionId, null);
    }
    tree.forgetBelow(path);
  }

  /** Uploads a file chosen in the platform dialog; resolves to its remote path, or null (cancelled or failed, reported). */
  async upload(sessionId: string, dir: string, hostLabel?: string): Promise<string | null> {
    try {
      const path = await this.api.SFTPUpload(sessionId, dir);
      return path ? path : null;
    } catch (e) {
      reportError(e, hostLabel);
      return null;
    }
  }

  /** The entry at `path`, else at `fallbackPath`; null when neither exists. */
  async locate(sessionId: string, path: string, fallbackPath?: string): Promise<FileEntry | null> {
    for (const candidate of fallbackPath ? [path, fallbackPath] : [path]) {
      try {
        return await this.api.SFTPStat(sessionId, candidate);
      } catch {
        // not there; the next candidate
      }
    }
    return null;
  }

  /**
   * Saves a remote file: through the platform dialog on the desktop, as the
   * browser's own download of the file route in a browser. Failures are not
   * reported.
   */
  download(sessionId: string, path: string, browser = !isDesktop(), doc: Document = document): void {
    if (!browser) {
      void this.api.SFTPDownload(sessionId, path).catch(() => undefined);
      return;
    }
    const a = doc.createElement('a');
    a.href = fileRouteUrl(sessionId, path, { download: true });
    a.download = '';
    a.hidden = true;
    doc.body.append(a);
    a.click();
    a.remove();
  }
}

export const sftpService = new SftpService();

/** The address of a remote file on the page's file route (each path segment percent-encoded). */
export function fileRouteUrl(sessionId: string, path: string, options: { download?: boolean } = {}): string {
  const segments = path.split('/').map((seg) => encodeURIComponent(seg));
  return `/sftp-resource/${encodeURIComponent(sessionId)}${segments.join('/')}${options.download ? '?download=1' : ''}`;
}

// The file browser's state, one per SSH session: the bookmarked roots, what
// the tree has open and selected, and the strip of open files. Views and the
// preview service change it only through these operations.

import { SvelteMap } from 'svelte/reactivity';
import type { FileContent } from '../bridge/models';
import { ancestors, isAtOrBelow } from './remotePaths';

/** At most this many open files while one of them can be replaced. */
export const MAX_OPEN_PREVIEWS = 3;

export interface PreviewEntry {
  path: string;
  /** The fetched content; null while loading. */
  content: FileContent | null;
  dirty: boolean;
  /** Kept when another file is opened. */
  pinned: boolean;
  loading: boolean;
  /** The Unix permission text from the listing. */
  mode: string;
  /** Position to reveal (1-based), from a terminal link. */
  line?: number;
  column?: number;
}

export interface SftpBrowserState {
  sessionId: string;
  /** The remote home, or "~" when it could not be resolved. */
  homeDir: string;
  roots: string[];
  activeRoot: string;
  expandedPaths: Set<string>;
  selectedPath: string | null;
  openPreviews: PreviewEntry[];
  activePreviewIndex: number;
  showHidden: boolean;
  loading: boolean;
  error: string | null;
  /** Raised per path to rebuild that file's viewer only. */
  reloads: Record<string, number>;
}

export interface PreviewPosition {
  line?: number;
  column?: number;
}

export class SftpStore {
  readonly sessions = new SvelteMap<string, SftpBrowserState>();

  get(sessionId: string): SftpBrowserState | undefined {
    return this.sessions.get(sessionId);
  }

  /** Creates the session's state with the home as its one root; nothing when it has state already. */
  init(sessionId: string, home: string): SftpBrowserState {
    const existing = this.sessions.get(sessionId);
    if (existing) return existing;
    const state: SftpBrowserState = {
      sessionId,
      homeDir: home,
      roots: [home],
      activeRoot: home,
      expandedPaths: new Set(),
      selectedPath: null,
      openPreviews: [],
      activePreviewIndex: 0,
      showHidden: false,
      loading: false,
      error: null,
      reloads: {},
    };
    this.sessions.set(sessionId, state);
    return state;
  }

  destroy(sessionId: string): void {
    this.sessions.delete(sessionId);
  }

  #update(sessionId: string, change: (s: SftpBrowserState) => Partial<SftpBrowserState> | void): void {
    const s = this.sessions.get(sessionId);
    if (!s) return;
    const patch = change(s);
    this.sessions.set(sessionId, { ...s, ...(patch ?? {}) });
  }

  setLoading(sessionId: string, loading: boolean): void {
    this.#update(sessionId, () => ({ loading }));
  }

  setError(sessionId: string, error: string | null): void {
    this.#update(sessionId, () => ({ error, loading: false }));
  }

  toggleExpanded(sessionId: string, path: string): void {
    this.#update(sessionId, (s) => {
      const expandedPaths = new Set(s.expandedPaths);
      if (expandedPaths.has(path)) expandedPaths.delete(path);
      else expandedPaths.add(path);
      return { expandedPaths };
    });
  }

  /** Opens a directory without collapsing it when it is open already. */
  expand(sessionId: string, path: string): void {
    this.#update(sessionId, (s) => (s.expandedPaths.has(path) ? {} : { expandedPaths: new Set([...s.expandedPaths, path]) }));
  }

  collapse(sessionId: string, paths: Iterable<string>): void {
    this.#update(sessionId, (s) => {
      const expandedPaths = new Set(s.expandedPaths);
      for (const p of paths) expandedPaths.delete(p);
      return { expandedPaths };
    });
  }

  /** Every ancestor directory of `path` is opened (not the path itself). */
  expandPathsTo(sessionId: string, path: string): void {
    this.#update(sessionId, (s) => ({ expandedPaths: new Set([...s.expandedPaths, ...ancestors(path)]) }));
  }

  setActiveRoot(sessionId: string, root: string): void {
    this.#update(sessionId, () => ({ activeRoot: root, expandedPaths: new Set(), selectedPath: null }));
  }

  addRoot(sessionId: string, root: string): void {
    this.#update(sessionId, (s) => (s.roots.includes(root) ? {} : { roots: [...s.roots, root] }));
  }

  /** Removing the active root activates the first remaining one, else the home, else "~". */
  removeRoot(sessionId: string, root: string): void {
    this.#update(sessionId, (s) => {
      const roots = s.roots.filter((r) => r !== root);
      if (s.activeRoot !== root) return { roots };
      const activeRoot = roots[0] ?? (s.homeDir || '~');
      return { roots, activeRoot, expandedPaths: new Set(), selectedPath: null };
    });
  }

  setSelectedPath(sessionId: string, path: string | null): void {
    this.#update(sessionId, () => ({ selectedPath: path }));
  }

  toggleShowHidden(sessionId: string): void {
    this.#update(sessionId, (s) => ({ showHidden: !s.showHidden }));
  }

  setShowHidden(sessionId: string, showHidden: boolean): void {
    this.#update(sessionId, () => ({ showHidden }));
  }

  /**
   * Opens a file in the strip: one already open comes to front (pinned if
   * asked, never unpinned; the position replaced); otherwise it replaces the
   * first unpinned entry, else is appended while fewer than three are open,
   * else replaces the first entry without unsaved edits, else is appended.
   */
  openPreview(sessionId: string, path: string, pin: boolean, mode = '', position: PreviewPosition = {}): void {
    this.#update(sessionId, (s) => {
      const previews = [...s.openPreviews];
      const at = previews.findIndex((p) => p.path === path);
      const where: PreviewPosition = {};
      if (position.line !== undefined) where.line = position.line;
      if (position.column !== undefined) where.column = position.column;
      let index: number;
      if (at !== -1) {
        const { line: _l, column: _c, ...rest } = previews[at] as PreviewEntry;
        previews[at] = { ...rest, ...where, pinned: rest.pinned || pin };
        index = at;
      } else {
        const entry: PreviewEntry = { path, content: null, dirty: false, pinned: pin, loading: true, mode, ...where };
        const unpinned = previews.findIndex((p) => !p.pinned);
        const clean = previews.findIndex((p) => !p.dirty);
        if (unpinned !== -1) index = unpinned;
        else if (previews.length < MAX_OPEN_PREVIEWS) index = previews.length;
        else if (clean !== -1) index = clean;
        else index = previews.length;
        previews[index] = entry;
      }
      return { openPreviews: previews, activePreviewIndex: index, selectedPath: path };
    });
  }

  setPreviewContent(sessionId: string, path: string, content: FileContent): void {
    this.#updatePreview(sessionId, path, (p) => ({ ...p, content, loading: false }));
  }

  clearPreviewLoading(sessionId: string, path: string): void {
    this.#updatePreview(sessionId, path, (p) => ({ ...p, loading: false }));
  }

  /** Marking dirty also pins the file. */
  markDirty(sessionId: string, path: string, dirty: boolean): void {
    this.#updatePreview(sessionId, path, (p) => (p.dirty === dirty && (!dirty || p.pinned) ? p : { ...p, dirty, pinned: p.pinned || dirty }));
  }

  #updatePreview(sessionId: string, path: string, change: (p: PreviewEntry) => PreviewEntry): void {
    this.#update(sessionId, (s) => {
      const at = s.openPreviews.findIndex((p) => p.path === path);
      if (at === -1) return {};
      const current = s.openPreviews[at] as PreviewEntry;
      const next = change(current);
      if (next === current) return {};
      const openPreviews = [...s.openPreviews];
      openPreviews[at] = next;
      return { openPreviews };
    });
  }

  /** The front index stays, clamped to the new last entry; the selection follows the file in front. */
  closePreview(sessionId: string, path: string): void {
    this.#update(sessionId, (s) => {
      const openPreviews = s.openPreviews.filter((p) => p.path !== path);
      if (openPreviews.length === s.openPreviews.length) return {};
      const activePreviewIndex = Math.max(0, Math.min(s.activePreviewIndex, openPreviews.length - 1));
      return { openPreviews, activePreviewIndex, selectedPath: openPreviews[activePreviewIndex]?.path ?? null };
    });
  }

  /** Closes every open file at or below `path` (a renamed or deleted entry). */
  closePreviewsBelow(sessionId: string, path: string): void {
    for (const p of this.previewsBelow(sessionId, path)) this.closePreview(sessionId, p.path);
  }

  previewsBelow(sessionId: string, path: string): PreviewEntry[] {
    return (this.sessions.get(sessionId)?.openPreviews ?? []).filter((p) => isAtOrBelow(p.path, path));
  }

  setActivePreview(sessionId: string, index: number): void {
    this.#update(sessionId, (s) => {
      const entry = s.openPreviews[index];
      return entry ? { activePreviewIndex: index, selectedPath: entry.path } : {};
    });
  }

  /** Rebuilds the viewer of one path (its content is fetched again). */
  reloadPreview(sessionId: string, path: string): void {
    this.#update(sessionId, (s) => ({ reloads: { ...s.reloads, [path]: (s.reloads[path] ?? 0) + 1 } }));
  }

  /** Unsaved files across every session, for the quit and close warnings. */
  dirtyPaths(sessionId?: string): string[] {
    const states = sessionId === undefined ? [...this.sessions.values()] : [this.sessions.get(sessionId)].filter((s) => s !== undefined);
    return states.flatMap((s) => s.openPreviews.filter((p) => p.dirty).map((p) => p.path));
  }
}

export const sftpStore = new SftpStore();

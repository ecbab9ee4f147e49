// Opening remote files from anywhere in the application: a terminal link, a
// link inside a rendered document, a restored layout. It picks the host's
// session, opens its file browser state and Files tab, shows the path in the
// tree and seats the file's content in the browser state.

import { App } from '../bridge/generated';
import type { FileContent, FileEntry, Host } from '../bridge/models';
import { connectionStore } from '../connection/connectionStore.svelte';
import { errorSourceText } from '../errors';
import { hostTabsStore, type HostTabsStore } from '../workspace/hostTabsStore.svelte';
import { resolveViewer } from './fileViewer';
import { baseName, isAtOrBelow, parentDir, trimSlashes } from './remotePaths';
import { sftpStore, type SftpStore } from './sftpStore.svelte';

export interface OpenPosition {
  line?: number;
  column?: number;
  /** Tried when `path` does not exist (a link read relative to a document's directory). */
  fallbackPath?: string;
}

export type OpenFailure = 'no-sftp' | 'no-session' | 'not-found';

export type OpenResult = { ok: true; kind: 'file' | 'directory'; path: string } | { ok: false; reason: OpenFailure };

type PreviewApi = Pick<typeof App, 'SFTPRead' | 'SFTPReadImage' | 'SFTPOpen' | 'SFTPResolveHome' | 'SFTPList'>;

export interface PreviewServiceDeps {
  api: PreviewApi;
  store: SftpStore;
  tabs: Pick<HostTabsStore, 'findTabByKind' | 'activateTab' | 'openTab' | 'openWorkspace'>;
  /** The SSH session of the host's live connection, or null. */
  sessionOf(hostId: number): string | null;
}

/** The most specific root that holds `path` at a segment boundary, or null. */
export function coveringRoot(roots: readonly string[], path: string): string | null {
  let best: string | null = null;
  for (const root of roots) {
    if (!isAtOrBelow(path, root)) continue;
    if (best === null || trimSlashes(root).length > trimSlashes(best).length) best = root;
  }
  return best;
}

/** A record that carries the listing's facts but no content (the viewer fetches its own). */
export function metadataOnly(path: string, entry: FileEntry | null | undefined): FileContent {
  return {
    path,
    content: '',
    encoding: '',
    size: entry?.size ?? 0,
    truncated: false,
    modTime: entry?.modTime ?? '',
    accessTime: entry?.accessTime ?? '',
    mimeHint: entry?.mimeHint ?? '',
  };
}

export class FilePreviewService {
  readonly #d: PreviewServiceDeps;

  constructor(deps: PreviewServiceDeps) {
    this.#d = deps;
  }

  /**
   * Seats an opened file's content in the browser state: code, markdown and
   * images are read; other kinds get the listing's facts at once, their
   * viewers fetch their own data. A failed read seats the facts and records
   * the error.
   */
  async loadPreviewContent(sessionId: string, path: string, entry?: FileEntry | null): Promise<void> {
    const { api, store } = this.#d;
    const viewer = resolveViewer(baseName(path), null, entry?.mimeHint ?? '');
    if (viewer.kind !== 'code' && viewer.kind !== 'markdown' && viewer.kind !== 'image') {
      store.setPreviewContent(sessionId, path, metadataOnly(path, entry));
      return;
    }
    try {
      const content = viewer.kind === 'image' ? await api.SFTPReadImage(sessionId, path) : await api.SFTPRead(sessionId, path);
      store.setPreviewContent(sessionId, path, content);
    } catch (e) {
      store.setPreviewContent(sessionId, path, metadataOnly(path, entry));
      store.setError(sessionId, errorSourceText(e));
    }
  }

  /**
   * The whole way from a bare path to a shown file or directory: the host's
   * session and browser state, the entry (or the fallback path's), the Files
   * tab, the tree's root, expansion and selection, and for a file its open
   * entry and content.
   */
  async openRemoteFilePreview(host: Pick<Host, 'id' | 'cachedSftp'>, path: string, position: OpenPosition = {}): Promise<OpenResult> {
    const { api, store, tabs } = this.#d;
    if (host.cachedSftp === 'no') return { ok: false, reason: 'no-sftp' };
    const sessionId = this.#d.sessionOf(host.id);
    if (!sessionId) return { ok: false, reason: 'no-session' };
    if (!store.get(sessionId)) {
      try {
        await api.SFTPOpen(sessionId, host.id);
      } catch {
        return { ok: false, reason: 'no-session' };
      }
      const home = await api.SFTPResolveHome(sessionId).catch(() => '');
      store.init(sessionId, home || '~');
    }

    let found = await this.#lookUp(sessionId, path);
    if (!found && position.fallbackPath) found = await this.#lookUp(sessionId, position.fallbackPath);
    if (!found) return { ok: false, reason: 'not-found' };
    const { target, entry } = found;

    const filesTab = tabs.findTabByKind(host.id, 'sftp');
    tabs.openWorkspace(host.id);
    if (filesTab) tabs.activateTab(host.id, filesTab.id);
    else tabs.openTab(host.id, { kind: 'sftp', state: { sessionId } });

    this.#showRoot(sessionId, target);
    if (entry === null || entry.isDir) {
      store.expandPathsTo(sessionId, target);
      store.expand(sessionId, target);
      store.setSelectedPath(sessionId, target);
      return { ok: true, kind: 'directory', path: target };
    }
    store.expandPathsTo(sessionId, target);
    const where: { line?: number; column?: number } = {};
    if (position.line !== undefined) where.line = position.line;
    if (position.column !== undefined) where.column = position.column;
    store.openPreview(sessionId, target, true, entry.mode, where);
    await this.loadPreviewContent(sessionId, target, entry);
    return { ok: true, kind: 'file', path: target };
  }

  /** Shows a path in the tree of the host's browser without opening it; nothing without browser state. */
  revealInTree(host: Pick<Host, 'id'>, path: string): void {
    const sessionId = this.#d.sessionOf(host.id);
    if (sessionId) this.revealInSession(sessionId, path);
  }

  /** The same for the browser of a known session. */
  revealInSession(sessionId: string, path: string): void {
    if (!this.#d.store.get(sessionId)) return;
    this.#showRoot(sessionId, path);
    this.#d.store.expandPathsTo(sessionId, path);
    this.#d.store.setSelectedPath(sessionId, path);
  }

  /** The covering root becomes active; without one the parent directory is added as a root. */
  #showRoot(sessionId: string, path: string): void {
    const { store } = this.#d;
    const state = store.get(sessionId);
    if (!state) return;
    const root = coveringRoot(state.roots, path);
    if (root === null) {
      const parent = parentDir(path);
      store.addRoot(sessionId, parent);
      store.setActiveRoot(sessionId, parent);
    } else if (root !== state.activeRoot) {
      store.setActiveRoot(sessionId, root);
    }
  }

  /** The listing entry of a path (null for "/"), or undefined when it is not there. */
  async #lookUp(sessionId: string, path: string): Promise<{ target: string; entry: FileEntry | null } | undefined> {
    const target = trimSlashes(path);
    if (target === '') return undefined;
    try {
      if (target === '/') {
        await this.#d.api.SFTPList(sessionId, '/');
        return { target, entry: null };
      }
      const name = baseName(target);
      const listing = await this.#d.api.SFTPList(sessionId, parentDir(target));
      const entry = listing.find((e) => trimSlashes(e.path) === target) ?? listing.find((e) => e.name === name);
      return entry ? { target, entry } : undefined;
    } catch {
      return undefined;
    }
  }
}

/** The host's first connected SSH session, as the connection flow picks it. */
function liveSessionOf(hostId: number): string | null {
  const conn = connectionStore.pickHostConnection(connectionStore.getConnections(), hostId);
  return conn?.status === 'connected' && conn.sessionId ? conn.sessionId : null;
}

let shared: FilePreviewService | null = null;

function service(): FilePreviewService {
  shared ??= new FilePreviewService({ api: App, store: sftpStore, tabs: hostTabsStore, sessionOf: liveSessionOf });
  return shared;
}

export function loadPreviewContent(sessionId: string, path: string, entry?: FileEntry | null): Promise<void> {
  return service().loadPreviewContent(sessionId, path, entry);
}

export function openRemoteFilePreview(host: Pick<Host, 'id' | 'cachedSftp'>, path: string, position?: OpenPosition): Promise<OpenResult> {
  return service().openRemoteFilePreview(host, path, position);
}

export function revealInTree(host: Pick<Host, 'id'>, path: string): void {
  service().revealInTree(host, path);
}

export function revealInSession(sessionId: string, path: string): void {
  service().revealInSession(sessionId, path);
}

// Turning a live host workspace into its saved layout tree and back, and the
// small rules around saved layouts: which layout a connect restores, and
// when a workspace may be written as the host's last-session snapshot.
//
// Pure functions: the browser state of files tabs and the tabs' own font
// sizes come in as arguments.

import type { FilePreviewState, Host, PaneNode as SavedNode, TabState } from '../bridge/models';
import type { ConnectionState } from '../connection/connectionState';
import { clampRatio, randomId, type IdSource, type PaneNode, type LeafPane } from './paneTree';
import type { Workspace } from './hostTabsStore.svelte';
import { TAB_KINDS, type AnyHostTab, type TabKind } from './tabKinds';

/** What the tree of a files tab needs from its browser. */
export interface BrowserSnapshot {
  homeDir: string;
  activeRoot: string;
  expandedPaths: Iterable<string>;
  selectedPath: string | null;
  openPreviews: readonly { path: string; mode: string }[];
  activePreviewIndex: number;
}

export interface SerialiseDeps {
  /** The browser state of an SSH session, when its browser is open. */
  browserOf?: (sessionId: string) => BrowserSnapshot | undefined;
  /** Each tab's own font size (absent: follows the global size). */
  fontSizes?: Readonly<Record<string, number>>;
  warn?: (message: string) => void;
  /** A line for the workspace log. */
  log?: (line: string) => void;
}

const LIVE_KIND_OF_SAVED: ReadonlyMap<string, TabKind> = new Map(
  (Object.keys(TAB_KINDS) as TabKind[]).map((kind) => [TAB_KINDS[kind].savedAs, kind]),
);

/** The saved form of one tab, or null when the tab cannot be saved. */
export function serialiseTab(tab: AnyHostTab, deps: SerialiseDeps = {}): TabState | null {
  const label = tab.title;
  let out: TabState | null;
  switch (tab.kind) {
    case 'shell':
      out =
        tab.state.persistent === true
          ? { kind: 'shell', label, persistent: true, tabUUID: tab.id }
          : { kind: 'shell', label, ...(tab.state.cwd ? { cwd: tab.state.cwd } : {}) };
      break;
    case 'sftp': {
      out = { kind: 'files', label };
      const browser = tab.state.sessionId ? deps.browserOf?.(tab.state.sessionId) : undefined;
      if (browser) Object.assign(out, filesFields(browser));
      break;
    }
    case 'filePreview':
      out = { kind: 'filePreview', label, path: tab.state.path, mode: tab.state.editable ? 'edit' : 'preview' };
      break;
    case 'dockerShell': {
      if (!tab.state.containerId) return null;
      const shell = (tab.state as { shell?: unknown }).shell;
      out = {
        kind: 'dockerShell',
        label,
        containerId: tab.state.containerId,
        containerName: tab.state.containerName,
        ...(typeof shell === 'string' && shell ? { shell } : {}),
      };
      break;
    }
    case 'dockerLogs':
      if (!tab.state.containerId) return null;
      out = { kind: 'dockerLogs', label, containerId: tab.state.containerId, containerName: tab.state.containerName };
      break;
    case 'externalDoc':
      if (!tab.state.url) return null;
      out = { kind: 'externalDoc', label, url: tab.state.url };
      break;
    default:
      out = { kind: TAB_KINDS[tab.kind].savedAs, label };
  }
  const size = deps.fontSizes?.[tab.id];
  if (typeof size === 'number' && size > 0) out.fontSize = size;
  return out;
}

function filesFields(b: BrowserSnapshot): Partial<TabState> {
  const out: Partial<TabState> = {};
  const root = b.activeRoot || b.homeDir || '';
  if (root) out.root = root;
  const expanded = [...b.expandedPaths];
  if (expanded.length > 0) out.expanded = expanded;
  if (b.selectedPath) out.selected = b.selectedPath;
  const files: FilePreviewState[] = b.openPreviews.map((p) => ({ path: p.path, mode: p.mode || 'preview' }));
  if (files.length > 0) {
    const active = Math.min(Math.max(0, Math.trunc(b.activePreviewIndex) || 0), files.length - 1);
    out.openFiles = files;
    if (active > 0) out.activeFile = active;
    out.openFile = files[active];
  }
  return out;
}

/** The one-line outline of a saved tree: split-h(…, …) and leaf[kinds]. */
export function outline(node: SavedNode): string {
  if (node.kind === 'split' && node.children?.length === 2) {
    return `split-${node.direction ?? 'h'}(${outline(node.children[0] as SavedNode)}, ${outline(node.children[1] as SavedNode)})`;
  }
  return `leaf[${(node.tabs ?? []).map((t) => t.kind).join(',')}]`;
}

/**
 * The saved tree of a workspace. Tabs that cannot be saved are left out, and
 * so is a tab id that an earlier leaf already wrote.
 */
export function serialisePaneTree(ws: Pick<Workspace, 'tabs' | 'rootPane'>, deps: SerialiseDeps = {}): SavedNode {
  const byId = new Map(ws.tabs.map((t) => [t.id, t]));
  const written = new Set<string>();
  const walk = (node: PaneNode): SavedNode => {
    if (node.kind === 'split') {
      return { kind: 'split', direction: node.orientation, ratio: node.ratio, children: [walk(node.first), walk(node.second)] };
    }
    const tabs: TabState[] = [];
    let activeIndex = 0;
    for (const id of node.tabIds) {
      const tab = byId.get(id);
      if (!tab) continue;
      if (written.has(id)) {
        deps.warn?.(`tab ${id} sits in two panes; saved once`);
        continue;
      }
      const saved = serialiseTab(tab, deps);
      if (!saved) continue;
      written.add(id);
      if (id === node.activeTabId) activeIndex = tabs.length;
      tabs.push(saved);
    }
    const leaf: SavedNode = { kind: 'leaf', tabs };
    if (activeIndex > 0) leaf.activeIndex = activeIndex;
    return leaf;
  };
  return walk(ws.rootPane);
}

/** A restored workspace: its tabs and tree, the kinds left out, and what each restored tab was saved as. */
export interface ReadLayout {
  tabs: AnyHostTab[];
  tree: PaneNode;
  skipped: string[];
  /** Restored tab id → its saved form, in the order of the tab list. */
  saved: Map<string, TabState>;
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

/** The live tab of a saved one (fresh id unless a protected shell), or null for an unknown kind. */
export function tabFromSaved(hostId: number, saved: TabState, newId: IdSource = randomId): AnyHostTab | null {
  const kind = LIVE_KIND_OF_SAVED.get(saved.kind);
  if (!kind) return null;
  const title = text(saved.label) || TAB_KINDS[kind].title;
  const base = { hostId, title, closable: true };
  switch (kind) {
    case 'shell': {
      const uuid = text(saved.tabUUID);
      if (saved.persistent === true && uuid) {
        return { ...base, id: uuid, kind, state: { cols: 80, rows: 24, persistent: true } };
      }
      const cwd = text(saved.cwd);
      return { ...base, id: newId(), kind, state: { cols: 80, rows: 24, ...(cwd ? { cwd } : {}) } };
    }
    case 'sftp':
      return { ...base, id: newId(), kind, state: { sessionId: '', path: text(saved.root) || '/' } };
    case 'filePreview':
      return { ...base, id: newId(), kind, state: { sessionId: '', path: text(saved.path), editable: saved.mode === 'edit' } };
    case 'dockerShell': {
      const shell = text(saved.shell);
      const state = { containerId: text(saved.containerId), containerName: text(saved.containerName), ...(shell ? { shell } : {}) };
      return { ...base, id: newId(), kind, state };
    }
    case 'dockerLogs':
      return { ...base, id: newId(), kind, state: { containerId: text(saved.containerId), containerName: text(saved.containerName) } };
    case 'externalDoc':
      return { ...base, id: newId(), kind, state: { url: text(saved.url), loading: false } };
    default:
      return { ...base, id: newId(), kind, state: {} } as AnyHostTab;
  }
}

/** Reads a saved tree back into tabs and panes with fresh ids. */
export function deserialisePaneTree(hostId: number, tree: SavedNode | null | undefined, newId: IdSource = randomId): ReadLayout {
  const tabs: AnyHostTab[] = [];
  const skipped: string[] = [];
  const saved = new Map<string, TabState>();
  const walk = (node: SavedNode | null | undefined): PaneNode => {
    const children = node?.children;
    if (node?.kind === 'split' && Array.isArray(children) && children.length === 2) {
      const first = walk(children[0]);
      const second = walk(children[1]);
      const ratio = typeof node.ratio === 'number' && Number.isFinite(node.ratio) ? clampRatio(node.ratio) : 50;
      return { kind: 'split', id: newId(), orientation: node.direction === 'v' ? 'v' : 'h', ratio, first, second };
    }
    const ids: string[] = [];
    for (const s of Array.isArray(node?.tabs) ? node.tabs : []) {
      const tab = s && typeof s === 'object' ? tabFromSaved(hostId, s, newId) : null;
      if (!tab) {
        skipped.push(text(s?.kind) || '(none)');
        continue;
      }
      if (saved.has(tab.id)) continue; // the same protected shell twice
      tabs.push(tab);
      saved.set(tab.id, s);
      ids.push(tab.id);
    }
    const wanted = typeof node?.activeIndex === 'number' ? Math.trunc(node.activeIndex) : 0;
    const active = ids.length === 0 ? null : (ids[Math.min(Math.max(0, wanted), ids.length - 1)] ?? null);
    const leaf: LeafPane = { kind: 'leaf', id: newId(), tabIds: ids, activeTabId: active };
    return leaf;
  };
  const root = walk(tree);
  return { tabs, tree: root, skipped, saved };
}

/** The outline of a live tree, for the log. */
export function liveOutline(tree: PaneNode, tabs: readonly AnyHostTab[]): string {
  const kind = new Map(tabs.map((t) => [t.id, t.kind]));
  const walk = (node: PaneNode): string =>
    node.kind === 'split'
      ? `split-${node.orientation}(${walk(node.first)}, ${walk(node.second)})`
      : `leaf[${node.tabIds.map((id) => kind.get(id) ?? '?').join(',')}]`;
  return walk(tree);
}

export type RestoreMode = 'lastSession' | 'default' | 'none';

/** Which layout a connect of the host restores. */
export function effectiveAutoRestoreMode(host: Pick<Host, 'autoRestoreMode' | 'restoreWorkspaceOnConnect'>): RestoreMode {
  const mode = (host.autoRestoreMode ?? '').toLowerCase();
  if (mode === 'lastsession') return 'lastSession';
  if (mode === 'default') return 'default';
  if (mode === 'none') return 'none';
  return host.restoreWorkspaceOnConnect === false ? 'none' : 'lastSession';
}

export function hasShell(ws: Pick<Workspace, 'tabs'>): boolean {
  return ws.tabs.some((t) => t.kind === 'shell');
}

/**
 * A workspace is written as its host's snapshot only while it holds a shell
 * and the host has a connected connection: what a disconnect leaves behind
 * never replaces the layout saved before it.
 */
export function shouldSnapshotLastSession(
  ws: Pick<Workspace, 'tabs'>,
  connections: readonly Pick<ConnectionState, 'hostId' | 'status'>[],
  hostId: number,
): boolean {
  return hasShell(ws) && connections.some((c) => c.hostId === hostId && c.status === 'connected');
}

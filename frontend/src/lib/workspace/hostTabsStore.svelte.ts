// The workspaces of the main window: per host, its tabs and the pane tree
// they sit in, and which host is active.
//
// Every change replaces the workspace map and the changed workspace as a
// whole (copy on write), so a reader always sees a consistent tree. A tab id
// lives in at most one workspace: connection state, terminal handles and
// activity are all keyed by it.
//
// Not here: saving and restoring layouts (brought by the layout snapshot
// module), tracking which SFTP sessions a workspace uses (brought by the file
// browser), and the close steps for live terminals and sessions (brought by
// the application frame's close funnel, which ends in `closeTab`).

import {
  activateTab as activateTabInTree,
  allLeaves,
  allTabIds,
  closePane as closePaneInTree,
  collapseEmptyLeaves,
  findLeafContainingTab,
  findPane,
  firstLeaf,
  insertTabIntoLeaf,
  moveTabToLeaf,
  newLeaf,
  randomId,
  removeTab,
  setSplitRatio as setSplitRatioInTree,
  splitLeaf,
  type IdSource,
  type LeafPane,
  type Orientation,
  type PaneNode,
} from './paneTree';
import {
  TAB_KINDS,
  needsLiveSession,
  type AnyHostTab,
  type HostTab,
  type TabKind,
  type TabStateByKind,
  type TabStateChanges,
} from './tabKinds';

export interface Workspace {
  readonly hostId: number;
  /** Tab records in creation order. */
  readonly tabs: readonly AnyHostTab[];
  readonly rootPane: PaneNode;
  /** The focused leaf. */
  readonly activePaneId: string;
  /** The focused leaf's active tab. */
  readonly activeTabId: string | null;
}

export interface TabInit<K extends TabKind = TabKind> {
  kind: K;
  /** A caller-chosen id (a restored protected shell keeps its own). */
  id?: string;
  title?: string;
  icon?: string;
  /** Merged over the kind's default state. */
  state?: Partial<TabStateByKind[K]>;
}

export interface TabChanges {
  title?: string;
  icon?: string;
  closable?: boolean;
}

export interface SplitOptions {
  /** This tab leaves its leaf and becomes the only tab of the new, focused leaf. */
  withTabId?: string;
  /** Put the new leaf first (left or top). */
  before?: boolean;
}

/** Which side of a leaf a dropped tab splits towards. */
export type SplitEdge = 'left' | 'right' | 'up' | 'down';

export interface HostTabsOptions {
  /** Makes tab and pane ids. */
  newId?: IdSource;
  warn?: (message: string) => void;
}

function emptyWorkspace(hostId: number, newId: IdSource): Workspace {
  const root = newLeaf([], null, newId);
  return { hostId, tabs: [], rootPane: root, activePaneId: root.id, activeTabId: null };
}

function focusedLeaf(tree: PaneNode, paneId: string): LeafPane | null {
  const pane = findPane(tree, paneId);
  return pane?.kind === 'leaf' ? pane : null;
}

/** Fills in the derived fields: a focused leaf that exists, and its active tab. */
function settle(hostId: number, tabs: readonly AnyHostTab[], rootPane: PaneNode, activePaneId: string): Workspace {
  const leaf = focusedLeaf(rootPane, activePaneId) ?? firstLeaf(rootPane);
  return { hostId, tabs, rootPane, activePaneId: leaf.id, activeTabId: leaf.activeTabId };
}

export class HostTabsStore {
  /** Host id → workspace, in creation order. Replaced on every change. */
  workspaces = $state.raw<ReadonlyMap<number, Workspace>>(new Map());
  activeHostId = $state<number | null>(null);

  readonly #newId: IdSource;
  readonly #warn: (message: string) => void;
  readonly #none: Workspace;

  /** The active host's workspace, or an empty one when there is none. */
  readonly activeWorkspace: Workspace = $derived.by(() => {
    const host = this.activeHostId;
    return (host === null ? undefined : this.workspaces.get(host)) ?? this.#none;
  });

  /** The active workspace's active tab. */
  readonly activeTab: AnyHostTab | null = $derived.by(() => {
    const ws = this.activeWorkspace;
    return ws.tabs.find((t) => t.id === ws.activeTabId) ?? null;
  });

  constructor(options: HostTabsOptions = {}) {
    this.#newId = options.newId ?? randomId;
    this.#warn = options.warn ?? ((message) => console.warn(message));
    this.#none = emptyWorkspace(0, this.#newId);
  }

  #put(ws: Workspace): void {
    const next = new Map(this.workspaces);
    next.set(ws.hostId, ws);
    this.workspaces = next;
  }

  #commit(ws: Workspace, tabs: readonly AnyHostTab[], tree: PaneNode, activePaneId: string): void {
    const next = settle(ws.hostId, tabs, tree, activePaneId);
    if (next.tabs === ws.tabs && next.rootPane === ws.rootPane && next.activePaneId === ws.activePaneId) return;
    this.#put(next);
  }

  /** Creates an empty workspace if there is none, and makes the host active. */
  openWorkspace(hostId: number): void {
    if (!this.workspaces.has(hostId)) this.#put(emptyWorkspace(hostId, this.#newId));
    this.activeHostId = hostId;
  }

  /** Makes the host active, nothing else. */
  focusWorkspace(hostId: number): void {
    this.activeHostId = hostId;
  }

  /** Drops a workspace; an active one hands over to the newest remaining workspace. */
  closeWorkspace(hostId: number): void {
    if (!this.workspaces.has(hostId)) return;
    const next = new Map(this.workspaces);
    next.delete(hostId);
    this.workspaces = next;
    if (this.activeHostId === hostId) this.activeHostId = [...next.keys()].at(-1) ?? null;
  }

  getWorkspace(hostId: number): Workspace | null {
    return this.workspaces.get(hostId) ?? null;
  }

  /**
   * Opens a tab and returns its id. An id held by another host's workspace
   * creates nothing; an id or a singleton kind already open here is activated
   * instead. An overview goes first in the first leaf, anything else at the
   * end of the focused leaf. The workspace is created when missing.
   */
  openTab<K extends TabKind>(hostId: number, init: TabInit<K>): string {
    if (init.id !== undefined) {
      const owner = this.ownerOfTab(init.id);
      if (owner !== null && owner !== hostId) {
        this.#warn(`tab ${init.id} is already open for host ${owner}; not opening it for host ${hostId}`);
        return init.id;
      }
      if (owner === hostId) {
        this.activateTab(hostId, init.id);
        return init.id;
      }
    }
    const ws = this.workspaces.get(hostId) ?? emptyWorkspace(hostId, this.#newId);
    const info = TAB_KINDS[init.kind];
    if (info.singleton) {
      const existing = ws.tabs.find((t) => t.kind === init.kind);
      if (existing) {
        if (!this.workspaces.has(hostId)) this.#put(ws);
        this.activateTab(hostId, existing.id);
        return existing.id;
      }
    }
    const id = init.id ?? this.#newId();
    const tab = {
      id,
      hostId,
      kind: init.kind,
      title: init.title ?? info.title,
      ...(init.icon !== undefined ? { icon: init.icon } : {}),
      closable: true,
      state: { ...info.state(), ...init.state },
    } as HostTab<K> as AnyHostTab;
    const overview = init.kind === 'overview';
    const leaf = overview ? firstLeaf(ws.rootPane) : (focusedLeaf(ws.rootPane, ws.activePaneId) ?? firstLeaf(ws.rootPane));
    const tree = insertTabIntoLeaf(ws.rootPane, leaf.id, id, overview ? 0 : undefined);
    this.#put(settle(hostId, [...ws.tabs, tab], tree, leaf.id));
    return id;
  }

  /**
   * Removes a closable tab from the records and the tree. The focused leaf
   * stays focused when it survived, else the first leaf takes the focus.
   */
  closeTab(hostId: number, tabId: string): void {
    const ws = this.workspaces.get(hostId);
    const tab = ws?.tabs.find((t) => t.id === tabId);
    if (!ws || !tab?.closable) return;
    this.#commit(ws, ws.tabs.filter((t) => t !== tab), removeTab(ws.rootPane, tabId), ws.activePaneId);
  }

  /** Makes a tab active in its leaf and focuses that leaf. Unknown tabs are ignored. */
  activateTab(hostId: number, tabId: string): void {
    const ws = this.workspaces.get(hostId);
    if (!ws) return;
    const { tree, leafId } = activateTabInTree(ws.rootPane, tabId);
    if (leafId !== null) this.#commit(ws, ws.tabs, tree, leafId);
  }

  /** Merges a new title, icon or closable flag. */
  updateTab(hostId: number, tabId: string, changes: TabChanges): void {
    const picked: TabChanges = {};
    if (changes.title !== undefined) picked.title = changes.title;
    if (changes.icon !== undefined) picked.icon = changes.icon;
    if (changes.closable !== undefined) picked.closable = changes.closable;
    this.#replaceTab(hostId, tabId, (tab) => ({ ...tab, ...picked }) as AnyHostTab);
  }

  /**
   * Shallow-merges fields into the tab's state; a field given as undefined is
   * removed. Changes that leave every field as it was replace nothing.
   */
  updateTabState(hostId: number, tabId: string, changes: TabStateChanges): void {
    const current = this.findTab(hostId, tabId)?.state as Readonly<Record<string, unknown>> | undefined;
    if (!current) return;
    const entries = Object.entries(changes);
    if (entries.every(([key, value]) => current[key] === value)) return;
    this.#replaceTab(hostId, tabId, (tab) => {
      const state: Record<string, unknown> = { ...tab.state };
      for (const [key, value] of entries) {
        if (value === undefined) delete state[key];
        else state[key] = value;
      }
      return { ...tab, state } as AnyHostTab;
    });
  }

  #replaceTab(hostId: number, tabId: string, edit: (tab: AnyHostTab) => AnyHostTab): void {
    const ws = this.workspaces.get(hostId);
    const index = ws?.tabs.findIndex((t) => t.id === tabId) ?? -1;
    const tab = ws?.tabs[index];
    if (!ws || !tab) return;
    const tabs = [...ws.tabs];
    tabs[index] = edit(tab);
    this.#put({ ...ws, tabs });
  }

  /**
   * Splits a leaf and returns the new leaf's id (null when nothing was split).
   * With `withTabId` that tab leaves its leaf (which is not collapsed) for the
   * new leaf, which takes the focus; without it the focus stays.
   */
  splitPane(hostId: number, leafId: string, orientation: Orientation, options: SplitOptions = {}): string | null {
    const ws = this.workspaces.get(hostId);
    if (!ws) return null;
    const { withTabId, before = false } = options;
    if (withTabId !== undefined && !ws.tabs.some((t) => t.id === withTabId)) return null;
    const split = splitLeaf(ws.rootPane, leafId, orientation, withTabId === undefined ? [] : [withTabId], before, this.#newId);
    if (split.leafId === null) return null;
    this.#commit(ws, ws.tabs, split.tree, withTabId === undefined ? ws.activePaneId : split.leafId);
    return split.leafId;
  }

  /**
   * Splits a leaf towards an edge and moves the tab into the new leaf. A tab
   * dragged out of another pane that it was alone in leaves no empty pane
   * behind; dropped on its own pane's edge, the emptied half stays for a
   * new tab.
   */
  splitAndMoveTab(hostId: number, leafId: string, tabId: string, edge: SplitEdge): string | null {
    const orientation: Orientation = edge === 'left' || edge === 'right' ? 'h' : 'v';
    const ws = this.workspaces.get(hostId);
    const source = ws ? findLeafContainingTab(ws.rootPane, tabId) : null;
    const created = this.splitPane(hostId, leafId, orientation, { withTabId: tabId, before: edge === 'left' || edge === 'up' });
    const after = this.workspaces.get(hostId);
    if (created === null || !after || !source || source.id === leafId || source.tabIds.length !== 1) return created;
    const tree = closePaneInTree(after.rootPane, source.id, this.#newId);
    if (tree !== after.rootPane) this.#commit(after, after.tabs, tree, created);
    return created;
  }

  /**
   * Closes a pane: its tabs join the sibling's leftmost leaf. Closing the root
   * empties the workspace, so the records of its tabs go too.
   */
  closePane(hostId: number, paneId: string): void {
    const ws = this.workspaces.get(hostId);
    if (!ws) return;
    const tree = closePaneInTree(ws.rootPane, paneId, this.#newId);
    if (tree === ws.rootPane) return;
    const kept = new Set(allTabIds(tree));
    const tabs = ws.tabs.every((t) => kept.has(t.id)) ? ws.tabs : ws.tabs.filter((t) => kept.has(t.id));
    this.#commit(ws, tabs, tree, ws.activePaneId);
  }

  /**
   * Moves a tab into a leaf at an index, then collapses empty leaves; the
   * target leaf takes the focus with the tab active. Moving a tab within its
   * own leaf changes nothing.
   */
  moveTab(hostId: number, tabId: string, leafId: string, index?: number): void {
    const ws = this.workspaces.get(hostId);
    if (!ws || !ws.tabs.some((t) => t.id === tabId)) return;
    const moved = moveTabToLeaf(ws.rootPane, tabId, leafId, index);
    if (moved === ws.rootPane) return;
    this.#commit(ws, ws.tabs, collapseEmptyLeaves(moved), leafId);
  }

  /** Focuses a leaf without changing its active tab. Unknown leaves are ignored. */
  setActivePane(hostId: number, leafId: string): void {
    const ws = this.workspaces.get(hostId);
    if (ws && focusedLeaf(ws.rootPane, leafId)) this.#commit(ws, ws.tabs, ws.rootPane, leafId);
  }

  /** Sets a split's ratio, clamped to 10–90. */
  setSplitRatio(hostId: number, splitId: string, ratio: number): void {
    const ws = this.workspaces.get(hostId);
    if (ws) this.#commit(ws, ws.tabs, setSplitRatioInTree(ws.rootPane, splitId, ratio), ws.activePaneId);
  }

  findTab(hostId: number, tabId: string): AnyHostTab | null {
    return this.workspaces.get(hostId)?.tabs.find((t) => t.id === tabId) ?? null;
  }

  /** The first tab of a kind, in creation order. */
  findTabByKind<K extends TabKind>(hostId: number, kind: K): HostTab<K> | null {
    const tab = this.workspaces.get(hostId)?.tabs.find((t) => t.kind === kind);
    return (tab as HostTab<K> | undefined) ?? null;
  }

  findTabAnyHost(tabId: string): { hostId: number; tab: AnyHostTab } | null {
    for (const ws of this.workspaces.values()) {
      const tab = ws.tabs.find((t) => t.id === tabId);
      if (tab) return { hostId: ws.hostId, tab };
    }
    return null;
  }

  /** The host whose workspace holds a tab id. */
  ownerOfTab(tabId: string): number | null {
    return this.findTabAnyHost(tabId)?.hostId ?? null;
  }

  /** Number of shell tabs, the count the terminal limit applies to. */
  shellCount(hostId: number): number {
    return this.workspaces.get(hostId)?.tabs.filter((t) => t.kind === 'shell').length ?? 0;
  }

  /** The active tab of every leaf: the tabs a user can see. */
  visibleTabIds(hostId: number): Set<string> {
    const ws = this.workspaces.get(hostId);
    const ids = new Set<string>();
    for (const leaf of ws ? allLeaves(ws.rootPane) : []) if (leaf.activeTabId !== null) ids.add(leaf.activeTabId);
    return ids;
  }

  /**
   * Replaces a workspace wholesale, as a layout restore does. Tabs open in
   * another host's workspace are dropped from the list and the tree (the live
   * tab wins). Tree entries without a record are dropped, records missing
   * from the tree are appended to the first leaf. The first leaf is focused.
   */
  setWorkspace(hostId: number, tabs: readonly AnyHostTab[], tree: PaneNode): void {
    let root = tree;
    const kept: AnyHostTab[] = [];
    const seen = new Set<string>();
    for (const tab of tabs) {
      const owner = this.ownerOfTab(tab.id);
      if ((owner !== null && owner !== hostId) || seen.has(tab.id)) {
        if (owner !== null && owner !== hostId) this.#warn(`tab ${tab.id} is already open for host ${owner}; left out of host ${hostId}`);
        if (!seen.has(tab.id)) root = removeTab(root, tab.id);
        continue;
      }
      seen.add(tab.id);
      kept.push(tab.hostId === hostId ? tab : ({ ...tab, hostId } as AnyHostTab));
    }
    for (const id of allTabIds(root)) if (!seen.has(id)) root = removeTab(root, id);
    const placed = new Set(allTabIds(root));
    for (const tab of kept) {
      if (placed.has(tab.id)) continue;
      const leaf = firstLeaf(root);
      root = insertTabIntoLeaf(root, leaf.id, tab.id);
      if (leaf.activeTabId !== null) root = activateTabInTree(root, leaf.activeTabId).tree;
    }
    this.#put(settle(hostId, kept, root, firstLeaf(root).id));
  }

  /**
   * Closes every tab that needs the host's live session: shells (except
   * protected ones, which stay to be re-attached), files, file previews, the
   * monitor and Docker. Runs after the host disconnected, so the closable
   * flag does not hold them back.
   */
  closeSessionTabs(hostId: number): void {
    const ws = this.workspaces.get(hostId);
    if (!ws) return;
    const gone = ws.tabs.filter(needsLiveSession);
    if (gone.length === 0) return;
    const tree = gone.reduce((root, tab) => removeTab(root, tab.id), ws.rootPane);
    this.#commit(ws, ws.tabs.filter((t) => !gone.includes(t)), tree, ws.activePaneId);
  }

  /** The leaf that holds a tab in a host's workspace. */
  leafOfTab(hostId: number, tabId: string): LeafPane | null {
    const ws = this.workspaces.get(hostId);
    return ws ? findLeafContainingTab(ws.rootPane, tabId) : null;
  }
}

export const hostTabsStore = new HostTabsStore();

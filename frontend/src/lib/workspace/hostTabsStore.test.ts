import { describe, expect, it } from 'vitest';
import { HostTabsStore, type Workspace } from './hostTabsStore.svelte';
import { allLeaves, allTabIds, findLeafContainingTab, findPane, treeProblems, type PaneNode } from './paneTree';
import { TAB_KINDS, type AnyHostTab, type TabKind } from './tabKinds';
import { shellBlock, terminalLimit } from './terminalLimit';
import { L, S, counterIds, deepFreeze, shape, soundnessProblems } from './treeFixtures';

/** Everything that must hold in the store after any operation. */
function storeProblems(store: HostTabsStore): string[] {
  const problems: string[] = [];
  const owners = new Map<string, number>();
  for (const [hostId, ws] of store.workspaces) {
    const where = `host ${hostId}`;
    if (ws.hostId !== hostId) problems.push(`${where}: workspace says host ${ws.hostId}`);
    problems.push(...soundnessProblems(ws.rootPane).map((p) => `${where}: ${p}`));
    const records = ws.tabs.map((t) => t.id);
    const placed = allTabIds(ws.rootPane);
    if ([...records].sort().join() !== [...placed].sort().join()) {
      problems.push(`${where}: records [${records.join()}] but tree holds [${placed.join()}]`);
    }
    const focused = findPane(ws.rootPane, ws.activePaneId);
    if (focused?.kind !== 'leaf') problems.push(`${where}: focused pane ${ws.activePaneId} is not a leaf`);
    else if (focused.activeTabId !== ws.activeTabId) problems.push(`${where}: active tab ${ws.activeTabId} is not the focused leaf's`);
    for (const tab of ws.tabs) {
      if (tab.hostId !== hostId) problems.push(`${where}: tab ${tab.id} names host ${tab.hostId}`);
      const other = owners.get(tab.id);
      if (other !== undefined) problems.push(`tab ${tab.id} is in hosts ${other} and ${hostId}`);
      owners.set(tab.id, hostId);
    }
  }
  return problems;
}

/** A store with predictable ids whose every operation is followed by a check of the invariants. */
function setup() {
  const warnings: string[] = [];
  const raw = new HostTabsStore({ newId: counterIds('id'), warn: (m) => warnings.push(m) });
  const store = new Proxy(raw, {
    get(target, key) {
      const value: unknown = Reflect.get(target, key, target);
      if (typeof value !== 'function') return value;
      return (...args: unknown[]) => {
        const result: unknown = value.apply(target, args);
        expect(storeProblems(target), `after ${String(key)}`).toEqual([]);
        // Later operations must copy, never edit what was handed out.
        for (const ws of target.workspaces.values()) deepFreeze(ws);
        return result;
      };
    },
  });
  const ws = (hostId = 1): Workspace => {
    const found = raw.workspaces.get(hostId);
    if (!found) throw new Error(`no workspace for host ${hostId}`);
    return found;
  };
  const leafOf = (tabId: string, hostId = 1): string => {
    const leaf = findLeafContainingTab(ws(hostId).rootPane, tabId);
    if (!leaf) throw new Error(`tab ${tabId} in no leaf`);
    return leaf.id;
  };
  /** The tree with tab ids only, pane ids replaced by their leaf order, for readable expectations. */
  const layout = (hostId = 1): string => describeTree(ws(hostId).rootPane);
  return { store, raw, warnings, ws, leafOf, layout };
}

function describeTree(node: PaneNode): string {
  if (node.kind === 'leaf') return `[${node.tabIds.map((t) => (t === node.activeTabId ? `${t}*` : t)).join(',')}]`;
  return `${node.orientation}${node.ratio}(${describeTree(node.first)},${describeTree(node.second)})`;
}

const ALL_KINDS = Object.keys(TAB_KINDS) as TabKind[];

describe('workspaces', () => {
  it('a new workspace has no tabs and one empty, focused leaf', () => {
    const { store, ws } = setup();
    store.openWorkspace(1);
    expect(store.activeHostId).toBe(1);
    expect(ws().tabs).toEqual([]);
    expect(ws().rootPane).toEqual({ kind: 'leaf', id: ws().activePaneId, tabIds: [], activeTabId: null });
    expect(ws().activeTabId).toBeNull();
  });

  it('opening an existing workspace keeps it and makes the host active', () => {
    const { store, raw } = setup();
    store.openWorkspace(1);
    store.openTab(1, { kind: 'shell' });
    const before = raw.workspaces.get(1);
    store.openWorkspace(2);
    store.openWorkspace(1);
    expect(raw.workspaces.get(1)).toBe(before);
    expect(store.activeHostId).toBe(1);
  });

  it('focusWorkspace only switches the active host', () => {
    const { store, raw } = setup();
    store.openWorkspace(1);
    store.focusWorkspace(2);
    expect(store.activeHostId).toBe(2);
    expect([...raw.workspaces.keys()]).toEqual([1]);
    expect(store.activeWorkspace.tabs).toEqual([]);
  });

  it.each([
    { name: 'the active one hands over to the newest remaining', active: 2, close: 2, next: 3 },
    { name: 'the newest active one hands over to the next newest', active: 3, close: 3, next: 2 },
    { name: 'an inactive one keeps the active host', active: 1, close: 3, next: 1 },
    { name: 'an unknown one changes nothing', active: 2, close: 9, next: 2 },
  ])('closeWorkspace: $name', ({ active, close, next }) => {
    const { store } = setup();
    for (const host of [1, 2, 3]) store.openWorkspace(host);
    store.focusWorkspace(active);
    store.closeWorkspace(close);
    expect(store.activeHostId).toBe(next);
  });

  it('closing the last workspace leaves no active host and an empty active workspace', () => {
    const { store } = setup();
    store.openWorkspace(1);
    store.openTab(1, { kind: 'shell' });
    store.closeWorkspace(1);
    expect(store.activeHostId).toBeNull();
    expect(store.activeWorkspace.tabs).toEqual([]);
    expect(store.activeTab).toBeNull();
  });

  it('publishes the active host\'s workspace and its active tab', () => {
    const { store } = setup();
    store.openWorkspace(1);
    const a = store.openTab(1, { kind: 'shell' });
    store.openWorkspace(2);
    const b = store.openTab(2, { kind: 'notes' });
    expect(store.activeWorkspace.hostId).toBe(2);
    expect(store.activeTab?.id).toBe(b);
    store.focusWorkspace(1);
    expect(store.activeTab?.id).toBe(a);
  });

  it('each change replaces the map and only the changed workspace', () => {
    const { store, raw } = setup();
    store.openWorkspace(1);
    store.openWorkspace(2);
    const map = raw.workspaces;
    const other = raw.workspaces.get(2);
    const changed = raw.workspaces.get(1);
    store.openTab(1, { kind: 'shell' });
    expect(raw.workspaces).not.toBe(map);
    expect(raw.workspaces.get(2)).toBe(other);
    expect(changed?.tabs).toEqual([]);
  });

  it.each([
    { name: 'activating an unknown tab', run: (s: HostTabsStore) => s.activateTab(1, 'nope') },
    { name: 'closing an unknown tab', run: (s: HostTabsStore) => s.closeTab(1, 'nope') },
    { name: 'focusing an unknown leaf', run: (s: HostTabsStore) => s.setActivePane(1, 'nope') },
    { name: 'a ratio for an unknown split', run: (s: HostTabsStore) => s.setSplitRatio(1, 'nope', 30) },
    { name: 'updating an unknown tab', run: (s: HostTabsStore) => s.updateTab(1, 'nope', { title: 'x' }) },
    { name: 'changing the state of an unknown tab', run: (s: HostTabsStore) => s.updateTabState(1, 'nope', { cols: 1 }) },
    { name: 'closing an unknown pane', run: (s: HostTabsStore) => s.closePane(1, 'nope') },
    { name: 'moving a tab of another host', run: (s: HostTabsStore) => s.moveTab(1, 'foreign', 'nope') },
    { name: 'operations on a host without workspace', run: (s: HostTabsStore) => (s.activateTab(5, 'x'), s.closeTab(5, 'x'), s.splitPane(5, 'x', 'h')) },
  ])('$name changes nothing', ({ run }) => {
    const { store, raw } = setup();
    store.openWorkspace(1);
    store.openTab(1, { kind: 'shell' });
    store.openWorkspace(2);
    store.openTab(2, { kind: 'shell', id: 'foreign' });
    const map = raw.workspaces;
    run(store);
    expect(raw.workspaces).toBe(map);
  });
});

describe('openTab', () => {
  it.each(ALL_KINDS)('a %s tab gets the kind\'s title and state', (kind) => {
    const { store } = setup();
    store.openWorkspace(1);
    const id = store.openTab(1, { kind });
    const tab = store.findTab(1, id);
    expect(tab).toEqual({ id, hostId: 1, kind, title: TAB_KINDS[kind].title, closable: true, state: TAB_KINDS[kind].state() });
    expect(tab && 'icon' in tab).toBe(false);
  });

  it.each([
    { kind: 'overview', title: 'Overview', state: {} },
    { kind: 'shell', title: 'Terminal', state: { cols: 80, rows: 24 } },
    { kind: 'sftp', title: 'Files', state: { sessionId: '', path: '/' } },
    { kind: 'filePreview', title: 'Preview', state: { sessionId: '', path: '', editable: false } },
    { kind: 'monitor', title: 'Monitor', state: {} },
    { kind: 'docker', title: 'Docker', state: {} },
    { kind: 'dockerShell', title: 'Container', state: { containerId: '', containerName: '' } },
    { kind: 'dockerLogs', title: 'Logs', state: { containerId: '', containerName: '' } },
    { kind: 'notes', title: 'Notes', state: {} },
    { kind: 'externalDoc', title: 'Document', state: { url: '', loading: false } },
  ] as const)('the $kind kind starts as "$title"', ({ kind, title, state }) => {
    expect(TAB_KINDS[kind].title).toBe(title);
    expect(TAB_KINDS[kind].state()).toEqual(state);
  });

  it('merges the given title, icon and state over the defaults', () => {
    const { store } = setup();
    const id = store.openTab(1, { kind: 'shell', title: 'build', icon: 'hammer', state: { cols: 132, cwd: '/srv' } });
    expect(store.findTab(1, id)).toMatchObject({ title: 'build', icon: 'hammer', state: { cols: 132, rows: 24, cwd: '/srv' } });
  });

  it('gives each tab a state of its own', () => {
    const { store } = setup();
    const a = store.openTab(1, { kind: 'sftp' });
    const b = store.openTab(1, { kind: 'sftp' });
    expect(store.findTab(1, a)?.state).not.toBe(store.findTab(1, b)?.state);
  });

  it('uses crypto.randomUUID ids by default', () => {
    const store = new HostTabsStore();
    const id = store.openTab(1, { kind: 'shell' });
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('appends to the focused leaf, makes the tab active and keeps the focus there', () => {
    const { store, leafOf, ws, layout } = setup();
    store.openWorkspace(1);
    const a = store.openTab(1, { kind: 'shell', id: 'a' });
    store.openTab(1, { kind: 'shell', id: 'b' });
    const right = store.splitPane(1, leafOf(a), 'h', { withTabId: 'b' });
    store.setActivePane(1, leafOf(a));
    store.openTab(1, { kind: 'shell', id: 'c' });
    expect(layout()).toBe('h50([a,c*],[b*])');
    expect(ws().activePaneId).toBe(leafOf(a));
    expect(ws().activeTabId).toBe('c');
    store.setActivePane(1, right ?? '');
    store.openTab(1, { kind: 'sftp', id: 'd' });
    expect(layout()).toBe('h50([a,c*],[b,d*])');
  });

  it('puts an overview first in the first leaf, whichever leaf is focused', () => {
    const { store, ws, leafOf, layout } = setup();
    store.openTab(1, { kind: 'shell', id: 'a' });
    store.openTab(1, { kind: 'shell', id: 'b' });
    store.splitPane(1, leafOf('a'), 'v', { withTabId: 'b' });
    expect(ws().activePaneId).toBe(leafOf('b'));
    store.openTab(1, { kind: 'overview', id: 'o' });
    expect(layout()).toBe('v50([o*,a],[b*])');
    expect(ws().activePaneId).toBe(leafOf('o'));
  });

  it.each(['overview', 'monitor', 'docker', 'notes'] as const)('a second %s tab activates the first and focuses its leaf', (kind) => {
    const { store, ws, leafOf } = setup();
    const first = store.openTab(1, { kind, id: 'first' });
    store.openTab(1, { kind: 'shell', id: 's' });
    store.splitPane(1, leafOf('s'), 'h', { withTabId: 's' });
    expect(ws().activeTabId).toBe('s');
    const again = store.openTab(1, { kind, title: 'another' });
    expect(again).toBe(first);
    expect(ws().tabs.filter((t) => t.kind === kind)).toHaveLength(1);
    expect(ws().activePaneId).toBe(leafOf(first));
    expect(ws().activeTabId).toBe(first);
  });

  it.each(['shell', 'sftp', 'filePreview', 'dockerShell', 'dockerLogs', 'externalDoc'] as const)('%s tabs can be opened twice', (kind) => {
    const { store, ws } = setup();
    const a = store.openTab(1, { kind });
    const b = store.openTab(1, { kind });
    expect(a).not.toBe(b);
    expect(ws().tabs.map((t) => t.id)).toEqual([a, b]);
  });

  it('singletons are per host', () => {
    const { store } = setup();
    const a = store.openTab(1, { kind: 'monitor' });
    const b = store.openTab(2, { kind: 'monitor' });
    expect(a).not.toBe(b);
  });

  it('an id open in another host\'s workspace creates nothing and is returned with a warning', () => {
    const { store, raw, warnings } = setup();
    store.openTab(1, { kind: 'shell', id: 'shared' });
    store.openWorkspace(2);
    const before = raw.workspaces;
    expect(store.openTab(2, { kind: 'shell', id: 'shared' })).toBe('shared');
    expect(raw.workspaces).toBe(before);
    expect(store.ownerOfTab('shared')).toBe(1);
    expect(warnings).toHaveLength(1);
  });

  it('an id already open here activates that tab and focuses its leaf', () => {
    const { store, ws, leafOf } = setup();
    store.openTab(1, { kind: 'shell', id: 'a' });
    store.openTab(1, { kind: 'shell', id: 'b' });
    store.splitPane(1, leafOf('a'), 'h', { withTabId: 'b' });
    expect(store.openTab(1, { kind: 'shell', id: 'a', title: 'ignored' })).toBe('a');
    expect(ws().tabs).toHaveLength(2);
    expect(store.findTab(1, 'a')?.title).toBe('Terminal');
    expect(ws().activePaneId).toBe(leafOf('a'));
  });

  it('creates the workspace when missing without changing the active host', () => {
    const { store } = setup();
    store.openWorkspace(1);
    store.openTab(2, { kind: 'notes' });
    expect(store.activeHostId).toBe(1);
    expect(store.findTabByKind(2, 'notes')).not.toBeNull();
  });
});

describe('closing tabs', () => {
  /** [a*,b] left, [c*] right, focus on the right. */
  function twoPanes() {
    const t = setup();
    t.store.openTab(1, { kind: 'shell', id: 'a' });
    t.store.openTab(1, { kind: 'shell', id: 'b' });
    t.store.openTab(1, { kind: 'shell', id: 'c' });
    t.store.splitPane(1, t.leafOf('a'), 'h', { withTabId: 'c' });
    t.store.activateTab(1, 'a');
    t.store.setActivePane(1, t.leafOf('c'));
    return t;
  }

  it('removes the record and the tab; the leaf activates the tab now at its place', () => {
    const { store, layout, ws } = twoPanes();
    store.closeTab(1, 'a');
    expect(layout()).toBe('h50([b*],[c*])');
    expect(ws().tabs.map((t) => t.id)).toEqual(['b', 'c']);
  });

  it('the focused leaf keeps the focus when it survives', () => {
    const { store, ws, leafOf } = twoPanes();
    const focused = leafOf('c');
    store.closeTab(1, 'b');
    expect(ws().activePaneId).toBe(focused);
  });

  it('closing the last tab of the focused leaf removes the leaf and focuses the first leaf', () => {
    const { store, ws, layout, leafOf } = twoPanes();
    store.closeTab(1, 'c');
    expect(layout()).toBe('[a*,b]');
    expect(ws().activePaneId).toBe(leafOf('a'));
    expect(ws().activeTabId).toBe('a');
  });

  it('the focus goes to the first leaf in document order, not to a neighbour', () => {
    const { store, ws, layout, leafOf } = setup();
    for (const id of ['a', 'b', 'c']) store.openTab(1, { kind: 'shell', id });
    const right = store.splitPane(1, leafOf('a'), 'h', { withTabId: 'b' }) ?? '';
    store.splitPane(1, right, 'v', { withTabId: 'c' });
    store.closeTab(1, 'c');
    expect(layout()).toBe('h50([a*],[b*])');
    expect(ws().activePaneId).toBe(leafOf('a'));
  });

  it('a tab that is not closable stays', () => {
    const { store, ws } = twoPanes();
    store.updateTab(1, 'a', { closable: false });
    store.closeTab(1, 'a');
    expect(store.findTab(1, 'a')).not.toBeNull();
    store.updateTab(1, 'a', { closable: true });
    store.closeTab(1, 'a');
    expect(ws().tabs.map((t) => t.id)).toEqual(['b', 'c']);
  });

  it('closing the only tab leaves an empty root leaf', () => {
    const { store, ws } = setup();
    const id = store.openTab(1, { kind: 'overview' });
    const root = ws().rootPane.id;
    store.closeTab(1, id);
    expect(ws().rootPane).toEqual({ kind: 'leaf', id: root, tabIds: [], activeTabId: null });
    expect(ws().activeTabId).toBeNull();
  });

  it.each([
    { kind: 'shell', goes: true },
    { kind: 'sftp', goes: true },
    { kind: 'filePreview', goes: true },
    { kind: 'monitor', goes: true },
    { kind: 'docker', goes: true },
    { kind: 'overview', goes: false },
    { kind: 'notes', goes: false },
    { kind: 'dockerShell', goes: false },
    { kind: 'dockerLogs', goes: false },
    { kind: 'externalDoc', goes: false },
  ] as const)('closeSessionTabs: a $kind tab goes: $goes', ({ kind, goes }) => {
    const { store } = setup();
    const id = store.openTab(1, { kind });
    store.openTab(1, { kind: 'shell', id: 'protected', state: { persistent: true } });
    store.closeSessionTabs(1);
    expect(store.findTab(1, id) === null).toBe(goes);
    expect(store.findTab(1, 'protected')).not.toBeNull();
  });

  it('closeSessionTabs closes even tabs marked not closable and collapses their panes', () => {
    const { store, layout } = setup();
    store.openTab(1, { kind: 'notes', id: 'n' });
    store.openTab(1, { kind: 'monitor', id: 'm' });
    store.openTab(1, { kind: 'shell', id: 's' });
    store.updateTab(1, 's', { closable: false });
    store.splitPane(1, store.leafOfTab(1, 'n')?.id ?? '', 'v', { withTabId: 's' });
    store.closeSessionTabs(1);
    expect(layout()).toBe('[n*]');
  });
});

describe('splitting', () => {
  it('without a tab: a new empty leaf, the focus stays', () => {
    const { store, ws, layout, leafOf } = setup();
    store.openTab(1, { kind: 'shell', id: 'a' });
    const focused = ws().activePaneId;
    const id = store.splitPane(1, leafOf('a'), 'v');
    expect(layout()).toBe('v50([a*],[])');
    expect(ws().activePaneId).toBe(focused);
    expect(allLeaves(ws().rootPane)[1]?.id).toBe(id);
  });

  it('with a tab: the tab leaves its leaf, which stays even when empty, and the new leaf is focused', () => {
    const { store, ws, layout, leafOf } = setup();
    store.openTab(1, { kind: 'shell', id: 'a' });
    store.openTab(1, { kind: 'shell', id: 'b' });
    const right = store.splitPane(1, leafOf('a'), 'h', { withTabId: 'b' });
    store.splitPane(1, right ?? '', 'v', { withTabId: 'b' });
    expect(layout()).toBe('h50([a*],v50([],[b*]))');
    expect(ws().activePaneId).toBe(leafOf('b'));
  });

  it.each([
    { edge: 'right', layout: 'h50([a,b*],[c*])' },
    { edge: 'left', layout: 'h50([c*],[a,b*])' },
    { edge: 'down', layout: 'v50([a,b*],[c*])' },
    { edge: 'up', layout: 'v50([c*],[a,b*])' },
  ] as const)('splitAndMoveTab towards $edge', ({ edge, layout: expected }) => {
    const { store, ws, layout, leafOf } = setup();
    for (const id of ['a', 'b', 'c']) store.openTab(1, { kind: 'shell', id });
    store.activateTab(1, 'b');
    const leaf = store.splitAndMoveTab(1, leafOf('a'), 'c', edge);
    expect(layout()).toBe(expected);
    expect(leaf).toBe(leafOf('c'));
    expect(ws().activePaneId).toBe(leaf);
  });

  it.each([
    // Starting from h50([a,b],[c]) (plus d beside c when shared), c goes to
    // the bottom edge of a pane.
    { name: 'from a pane it was alone in, that pane goes', shared: false, own: false, expected: 'v50([a,b*],[c*])' },
    { name: 'from a pane that keeps other tabs, that pane stays', shared: true, own: false, expected: 'h50(v50([a,b*],[c*]),[d*])' },
    { name: 'on its own pane\'s edge, the emptied half stays', shared: false, own: true, expected: 'h50([a,b*],v50([],[c*]))' },
  ])('splitAndMoveTab: $name', ({ shared, own, expected }) => {
    const { store, layout, leafOf, ws } = setup();
    for (const id of ['a', 'b', 'c']) store.openTab(1, { kind: 'shell', id });
    store.activateTab(1, 'b');
    store.splitPane(1, leafOf('a'), 'h', { withTabId: 'c' });
    if (shared) {
      store.openTab(1, { kind: 'shell', id: 'd' });
      store.activateTab(1, 'd');
    }
    const leaf = store.splitAndMoveTab(1, own ? leafOf('c') : leafOf('a'), 'c', 'down');
    expect(layout()).toBe(expected);
    expect(leaf).toBe(leafOf('c'));
    expect(ws().activePaneId).toBe(leaf);
    expect(treeProblems(ws().rootPane)).toEqual([]);
  });

  it.each([
    { name: 'a split as target', target: 'split', tab: undefined },
    { name: 'an unknown leaf', target: 'nope', tab: undefined },
    { name: 'a tab this workspace does not hold', target: 'leaf', tab: 'foreign' },
  ])('refuses $name', ({ target, tab }) => {
    const { store, raw, ws, leafOf } = setup();
    store.openTab(2, { kind: 'shell', id: 'foreign' });
    store.openTab(1, { kind: 'shell', id: 'a' });
    store.splitPane(1, leafOf('a'), 'h');
    const ids: Record<string, string> = { split: ws().rootPane.id, leaf: leafOf('a'), nope: 'nope' };
    const before = raw.workspaces;
    expect(store.splitPane(1, ids[target] ?? '', 'h', tab === undefined ? {} : { withTabId: tab })).toBeNull();
    expect(raw.workspaces).toBe(before);
  });
});

describe('closing panes', () => {
  it('a leaf\'s tabs go after those of the sibling\'s leftmost leaf, which keeps its active tab', () => {
    const { store, ws, layout, leafOf } = setup();
    for (const id of ['a', 'b', 'c', 'd']) store.openTab(1, { kind: 'shell', id });
    const right = store.splitPane(1, leafOf('a'), 'h', { withTabId: 'c' }) ?? '';
    store.splitPane(1, right, 'v', { withTabId: 'd' });
    store.openTab(1, { kind: 'shell', id: 'e' });
    store.activateTab(1, 'a');
    expect(layout()).toBe('h50([a*,b],v50([c*],[d,e*]))');
    store.closePane(1, leafOf('a'));
    expect(layout()).toBe('v50([c*,a,b],[d,e*])');
    expect(ws().activePaneId).toBe(leafOf('c'));
  });

  it('the focused leaf keeps the focus when another pane closes', () => {
    const { store, ws, leafOf } = setup();
    for (const id of ['a', 'b', 'c']) store.openTab(1, { kind: 'shell', id });
    const right = store.splitPane(1, leafOf('a'), 'h', { withTabId: 'b' }) ?? '';
    store.splitPane(1, right, 'v', { withTabId: 'c' });
    store.closePane(1, leafOf('a'));
    expect(ws().activePaneId).toBe(leafOf('c'));
  });

  it('the root empties the workspace', () => {
    const { store, ws } = setup();
    store.openTab(1, { kind: 'shell', id: 'a' });
    store.closePane(1, ws().rootPane.id);
    expect(ws().tabs).toEqual([]);
    expect(ws().rootPane).toMatchObject({ kind: 'leaf', tabIds: [] });
    expect(store.ownerOfTab('a')).toBeNull();
  });
});

describe('moving tabs', () => {
  it('the only tab of a leaf: the empty leaf goes, the target is focused with the tab active', () => {
    const { store, ws, layout, leafOf } = setup();
    for (const id of ['a', 'b', 'c']) store.openTab(1, { kind: 'shell', id });
    store.splitPane(1, leafOf('a'), 'h', { withTabId: 'c' });
    store.activateTab(1, 'a');
    store.setActivePane(1, leafOf('c'));
    store.moveTab(1, 'c', leafOf('a'), 1);
    expect(layout()).toBe('[a,c*,b]');
    expect(ws().activePaneId).toBe(leafOf('c'));
    expect(ws().activeTabId).toBe('c');
  });

  it('focuses the target even when the focus was on a third leaf', () => {
    const { store, ws, layout, leafOf } = setup();
    for (const id of ['a', 'b', 'c', 'd']) store.openTab(1, { kind: 'shell', id });
    const right = store.splitPane(1, leafOf('a'), 'h', { withTabId: 'c' }) ?? '';
    store.splitPane(1, right, 'v', { withTabId: 'd' });
    store.activateTab(1, 'a');
    store.setActivePane(1, leafOf('c'));
    store.moveTab(1, 'b', leafOf('d'), 0);
    expect(layout()).toBe('h50([a*],v50([c*],[b*,d]))');
    expect(ws().activePaneId).toBe(leafOf('d'));
    expect(ws().activeTabId).toBe('b');
  });

  it('into its own leaf changes nothing', () => {
    const { store, raw, leafOf } = setup();
    store.openTab(1, { kind: 'shell', id: 'a' });
    store.openTab(1, { kind: 'shell', id: 'b' });
    const before = raw.workspaces;
    store.moveTab(1, 'a', leafOf('a'), 2);
    expect(raw.workspaces).toBe(before);
  });

  it('collapses panes emptied earlier too', () => {
    const { store, layout, leafOf } = setup();
    for (const id of ['a', 'b']) store.openTab(1, { kind: 'shell', id });
    const right = store.splitPane(1, leafOf('a'), 'h', { withTabId: 'b' }) ?? '';
    store.splitPane(1, right, 'v', { withTabId: 'b' });
    expect(layout()).toBe('h50([a*],v50([],[b*]))');
    store.moveTab(1, 'b', leafOf('a'));
    expect(layout()).toBe('[a,b*]');
  });
});

describe('focus, activation, ratio', () => {
  it('setActivePane focuses a leaf without changing its active tab', () => {
    const { store, ws, leafOf } = setup();
    for (const id of ['a', 'b', 'c']) store.openTab(1, { kind: 'shell', id });
    store.splitPane(1, leafOf('a'), 'h', { withTabId: 'c' });
    store.activateTab(1, 'a');
    store.setActivePane(1, leafOf('c'));
    expect(ws().activeTabId).toBe('c');
    store.setActivePane(1, leafOf('a'));
    expect(ws().activeTabId).toBe('a');
    const split = ws().rootPane.id;
    store.setActivePane(1, split);
    expect(ws().activePaneId).toBe(leafOf('a'));
  });

  it('activateTab focuses the tab\'s leaf', () => {
    const { store, ws, leafOf } = setup();
    for (const id of ['a', 'b', 'c']) store.openTab(1, { kind: 'shell', id });
    store.splitPane(1, leafOf('a'), 'h', { withTabId: 'c' });
    store.activateTab(1, 'b');
    expect(ws().activePaneId).toBe(leafOf('b'));
    expect(ws().activeTabId).toBe('b');
    expect(store.visibleTabIds(1)).toEqual(new Set(['b', 'c']));
  });

  it.each([
    { ratio: 35, stored: 35 },
    { ratio: 2, stored: 10 },
    { ratio: 99, stored: 90 },
  ])('setSplitRatio $ratio stores $stored', ({ ratio, stored }) => {
    const { store, ws, leafOf } = setup();
    store.openTab(1, { kind: 'shell', id: 'a' });
    store.splitPane(1, leafOf('a'), 'h');
    store.setSplitRatio(1, ws().rootPane.id, ratio);
    expect(ws().rootPane).toMatchObject({ kind: 'split', ratio: stored });
  });
});

describe('tab records', () => {
  it('updateTab merges title, icon and closable and nothing else', () => {
    const { store } = setup();
    const id = store.openTab(1, { kind: 'shell', state: { cwd: '/' } });
    store.updateTab(1, id, { title: 'logs', icon: 'scroll' });
    store.updateTab(1, id, { closable: false, kind: 'notes' } as never);
    expect(store.findTab(1, id)).toMatchObject({ kind: 'shell', title: 'logs', icon: 'scroll', closable: false, state: { cwd: '/' } });
  });

  it('updateTabState merges fields shallowly and leaves other tabs and the old record alone', () => {
    const { store } = setup();
    const a = store.openTab(1, { kind: 'shell', state: { cwd: '/a' } });
    const b = store.openTab(1, { kind: 'shell' });
    const old = store.findTab(1, a);
    const other = store.findTab(1, b);
    store.updateTabState(1, a, { cols: 100, oscTitle: 'vim' });
    expect(store.findTab(1, a)?.state).toEqual({ cols: 100, rows: 24, cwd: '/a', oscTitle: 'vim' });
    expect(old?.state).toEqual({ cols: 80, rows: 24, cwd: '/a' });
    expect(store.findTab(1, b)).toBe(other);
  });

  it('updateTabState removes fields given as undefined and replaces nothing when nothing changes', () => {
    const { store } = setup();
    const id = store.openTab(1, { kind: 'shell', state: { cwd: '/a', oscTitle: 'vim' } });
    store.updateTabState(1, id, { oscTitle: undefined });
    expect(Object.keys(store.findTab(1, id)?.state ?? {})).toEqual(['cols', 'rows', 'cwd']);
    const map = store.workspaces;
    store.updateTabState(1, id, { cwd: '/a', oscTitle: undefined });
    expect(store.workspaces).toBe(map);
  });

  it('lookups find tabs by id, by kind and across hosts', () => {
    const { store } = setup();
    const s1 = store.openTab(1, { kind: 'shell' });
    const s2 = store.openTab(1, { kind: 'shell' });
    const f = store.openTab(2, { kind: 'sftp' });
    expect(store.findTabByKind(1, 'shell')?.id).toBe(s1);
    expect(store.findTabByKind(1, 'sftp')).toBeNull();
    expect(store.findTab(1, f)).toBeNull();
    expect(store.findTabAnyHost(f)).toMatchObject({ hostId: 2, tab: { id: f } });
    expect(store.ownerOfTab(s2)).toBe(1);
    expect(store.ownerOfTab('nope')).toBeNull();
    expect(store.shellCount(1)).toBe(2);
    expect(store.shellCount(3)).toBe(0);
  });
});

describe('setWorkspace', () => {
  const tab = (id: string, kind: TabKind = 'shell', hostId = 1): AnyHostTab =>
    ({ id, hostId, kind, title: id, closable: true, state: TAB_KINDS[kind].state() }) as AnyHostTab;

  it('replaces tabs and tree and focuses the first leaf', () => {
    const { store, ws } = setup();
    store.openTab(1, { kind: 'shell', id: 'old' });
    const tree = S('S', 'h', L('A', 'a', 'b*'), L('B', 'c*'), 30);
    store.setWorkspace(1, [tab('a'), tab('b'), tab('c')], tree);
    expect(ws().rootPane).toBe(tree);
    expect(ws().tabs.map((t) => t.id)).toEqual(['a', 'b', 'c']);
    expect(ws().activePaneId).toBe('A');
    expect(ws().activeTabId).toBe('b');
  });

  it('a tab live in another workspace wins: dropped from the list and the tree with a warning', () => {
    const { store, ws, warnings } = setup();
    store.openTab(2, { kind: 'shell', id: 'live' });
    store.setWorkspace(1, [tab('a'), tab('live')], S('S', 'v', L('A', 'a*'), L('B', 'live*')));
    expect(shape(ws().rootPane)).toBe('A[a*]');
    expect(ws().tabs.map((t) => t.id)).toEqual(['a']);
    expect(store.ownerOfTab('live')).toBe(2);
    expect(warnings).toHaveLength(1);
  });

  it('keeps records and tree in step: unplaced records join the first leaf, ids without a record go', () => {
    const { store, ws } = setup();
    store.setWorkspace(1, [tab('a'), tab('b', 'notes', 7), tab('a')], S('S', 'h', L('A', 'a*'), L('B', 'ghost*')));
    expect(shape(ws().rootPane)).toBe('A[a*,b]');
    expect(ws().tabs.map((t) => [t.id, t.hostId])).toEqual([
      ['a', 1],
      ['b', 1],
    ]);
  });

  it('creates a missing workspace without touching the active host', () => {
    const { store } = setup();
    store.openWorkspace(1);
    store.setWorkspace(3, [tab('x', 'shell', 3)], L('A', 'x*'));
    expect(store.activeHostId).toBe(1);
    expect(store.ownerOfTab('x')).toBe(3);
  });
});

describe('terminal limit in a workspace', () => {
  it('with eight shells and no limit configured a ninth is refused naming 8; host 0 means unset', () => {
    const { store } = setup();
    for (let i = 0; i < 8; i++) store.openTab(1, { kind: 'shell' });
    store.openTab(1, { kind: 'sftp' });
    const limit = terminalLimit(0, undefined);
    expect(shellBlock(store.shellCount(1), limit, true)).toEqual({ key: 'workspace.terminalLimitReached', values: { max: 8 } });
    store.closeTab(1, store.findTabByKind(1, 'shell')?.id ?? '');
    expect(shellBlock(store.shellCount(1), limit, true)).toBeNull();
  });
});

describe('long runs of mixed operations', () => {
  /** A small deterministic generator (mulberry32), so a failing run can be replayed. */
  function random(seed: number): (n: number) => number {
    let a = seed >>> 0;
    return (n) => {
      a = (a + 0x6d2b79f5) >>> 0;
      let t = a;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return Math.floor((((t ^ (t >>> 14)) >>> 0) / 4294967296) * n);
    };
  }

  it.each([1, 2, 3, 4, 5, 6])('seed %i keeps every rule after every step', (seed) => {
    const { store, raw } = setup();
    const pick = random(seed);
    const choose = <T,>(list: readonly T[]): T | undefined => list[pick(list.length)];
    const edges = ['left', 'right', 'up', 'down'] as const;
    for (let step = 0; step < 400; step++) {
      const host = 1 + pick(2);
      const ws = raw.workspaces.get(host);
      const tabIds = ws?.tabs.map((t) => t.id) ?? [];
      const anyTab = choose([...tabIds, 'nope', ...[...raw.workspaces.values()].flatMap((w) => w.tabs.map((t) => t.id))]) ?? 'nope';
      const leaves = ws ? allLeaves(ws.rootPane).map((l) => l.id) : [];
      const panes = ws ? [...leaves, ws.rootPane.id] : [];
      const leaf = choose([...leaves, 'nope']) ?? 'nope';
      switch (pick(12)) {
        case 0:
        case 1:
          store.openTab(host, { kind: choose(ALL_KINDS) ?? 'shell', ...(pick(4) === 0 ? { id: anyTab } : {}) });
          break;
        case 2:
          store.closeTab(host, anyTab);
          break;
        case 3:
          store.activateTab(host, anyTab);
          break;
        case 4:
          store.splitPane(host, leaf, pick(2) ? 'h' : 'v', { ...(pick(2) ? { withTabId: anyTab } : {}), before: pick(2) === 1 });
          break;
        case 5:
          store.splitAndMoveTab(host, leaf, anyTab, choose(edges) ?? 'left');
          break;
        case 6:
          if (pick(5) === 0) store.closePane(host, choose(panes) ?? 'nope');
          break;
        case 7:
          store.moveTab(host, anyTab, leaf, pick(2) ? pick(6) - 1 : undefined);
          break;
        case 8:
          store.setActivePane(host, choose(panes) ?? 'nope');
          break;
        case 9: {
          const splits = ws ? panes.filter((id) => findPane(ws.rootPane, id)?.kind === 'split') : [];
          store.setSplitRatio(host, choose(splits) ?? 'nope', pick(140) - 20);
          break;
        }
        case 10:
          if (pick(6) === 0) store.closeSessionTabs(host);
          else store.updateTab(host, anyTab, { closable: pick(4) > 0 });
          break;
        default:
          if (pick(20) === 0) store.closeWorkspace(host);
          else store.openWorkspace(host);
      }
    }
    expect(raw.workspaces.size).toBeGreaterThan(0);
  });
});

// The saved form of a live workspace and back: what each kind keeps, the
// outline, restore modes and when a snapshot may be written.
import { describe, expect, it } from 'vitest';
import type { PaneNode as SavedNode, TabState } from '../bridge/models';
import {
  deserialisePaneTree,
  effectiveAutoRestoreMode,
  outline,
  serialisePaneTree,
  serialiseTab,
  shouldSnapshotLastSession,
  type BrowserSnapshot,
} from './layoutCodec';
import type { AnyHostTab } from './tabKinds';
import { L, S, counterIds, shape } from './treeFixtures';

const tab = (t: Partial<AnyHostTab> & Pick<AnyHostTab, 'id' | 'kind'>): AnyHostTab =>
  ({ hostId: 1, title: t.kind, closable: true, state: {}, ...t }) as AnyHostTab;

const browser: BrowserSnapshot = {
  homeDir: '/home/me',
  activeRoot: '/srv',
  expandedPaths: new Set(['/srv/a', '/srv/a/b']),
  selectedPath: '/srv/a/x.txt',
  openPreviews: [
    { path: '/srv/a/x.txt', mode: '-rw-r--r--' },
    { path: '/srv/y.md', mode: '' },
  ],
  activePreviewIndex: 7,
};

describe('serialiseTab', () => {
  const cases: Array<{ name: string; tab: AnyHostTab; want: TabState | null }> = [
    {
      name: 'protected shell keeps its id',
      tab: tab({ id: 'u-1', kind: 'shell', title: 'db', state: { cols: 80, rows: 24, persistent: true, cwd: '/x' } }),
      want: { kind: 'shell', label: 'db', persistent: true, tabUUID: 'u-1' },
    },
    {
      name: 'plain shell keeps its directory',
      tab: tab({ id: 's', kind: 'shell', title: 'me@h', state: { cols: 80, rows: 24, cwd: '/var/log' } }),
      want: { kind: 'shell', label: 'me@h', cwd: '/var/log' },
    },
    { name: 'plain shell without a directory', tab: tab({ id: 's', kind: 'shell', state: { cols: 1, rows: 1 } }), want: { kind: 'shell', label: 'shell' } },
    {
      name: 'files tab reads its browser; front index clamped',
      tab: tab({ id: 'f', kind: 'sftp', title: 'Files', state: { sessionId: 'S1', path: '/' } }),
      want: {
        kind: 'files',
        label: 'Files',
        root: '/srv',
        expanded: ['/srv/a', '/srv/a/b'],
        selected: '/srv/a/x.txt',
        openFiles: [
          { path: '/srv/a/x.txt', mode: '-rw-r--r--' },
          { path: '/srv/y.md', mode: 'preview' },
        ],
        activeFile: 1,
        openFile: { path: '/srv/y.md', mode: 'preview' },
      },
    },
    {
      name: 'files tab without browser state',
      tab: tab({ id: 'f', kind: 'sftp', title: 'Files', state: { sessionId: 'other', path: '/' } }),
      want: { kind: 'files', label: 'Files' },
    },
    {
      name: 'editable file tab',
      tab: tab({ id: 'p', kind: 'filePreview', title: 'a.txt', state: { sessionId: 'S1', path: '/a.txt', editable: true } }),
      want: { kind: 'filePreview', label: 'a.txt', path: '/a.txt', mode: 'edit' },
    },
    { name: 'container shell without a container', tab: tab({ id: 'd', kind: 'dockerShell', state: { containerId: '', containerName: '' } }), want: null },
    {
      name: 'container logs',
      tab: tab({ id: 'd', kind: 'dockerLogs', title: 'web', state: { containerId: 'abc', containerName: 'web' } }),
      want: { kind: 'dockerLogs', label: 'web', containerId: 'abc', containerName: 'web' },
    },
    {
      name: 'document keeps only its address',
      tab: tab({ id: 'e', kind: 'externalDoc', title: 'Doc', state: { url: 'https://example.org/', loading: false, content: 'body' } }),
      want: { kind: 'externalDoc', label: 'Doc', url: 'https://example.org/' },
    },
    { name: 'document without address', tab: tab({ id: 'e', kind: 'externalDoc', state: { url: '', loading: false } }), want: null },
    { name: 'notes with its own font size', tab: tab({ id: 'n', kind: 'notes', title: 'Notes' }), want: { kind: 'notes', label: 'Notes', fontSize: 18 } },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const out = serialiseTab(c.tab, { browserOf: (s) => (s === 'S1' ? browser : undefined), fontSizes: { n: 18 } });
      expect(out).toEqual(c.want);
    });
  }
});

describe('serialisePaneTree', () => {
  it('keeps direction and ratio, skips unsaveable and repeated tabs, points activeIndex at the written tabs', () => {
    const tabs = [
      tab({ id: 'a', kind: 'shell', state: { cols: 80, rows: 24 } }),
      tab({ id: 'b', kind: 'externalDoc', state: { url: '', loading: false } }),
      tab({ id: 'c', kind: 'notes' }),
      tab({ id: 'd', kind: 'overview' }),
    ];
    const warnings: string[] = [];
    const tree = serialisePaneTree(
      { tabs, rootPane: S('s', 'v', L('l1', 'a', 'b', 'c*'), L('l2', 'a', 'd*'), 30) },
      { warn: (m) => warnings.push(m) },
    );
    expect(tree).toEqual({
      kind: 'split',
      direction: 'v',
      ratio: 30,
      children: [
        { kind: 'leaf', tabs: [{ kind: 'shell', label: 'shell' }, { kind: 'notes', label: 'notes' }], activeIndex: 1 },
        { kind: 'leaf', tabs: [{ kind: 'overview', label: 'overview' }] },
      ],
    });
    expect(warnings).toHaveLength(1);
    expect(outline(tree)).toBe('split-v(leaf[shell,notes], leaf[overview])');
  });

  it('an active tab that was skipped gives index 0', () => {
    const tabs = [tab({ id: 'a', kind: 'notes' }), tab({ id: 'b', kind: 'dockerShell', state: { containerId: '', containerName: '' } })];
    expect(serialisePaneTree({ tabs, rootPane: L('l', 'a', 'b*') })).toEqual({ kind: 'leaf', tabs: [{ kind: 'notes', label: 'notes' }] });
  });
});

describe('deserialisePaneTree', () => {
  const saved: SavedNode = {
    kind: 'split',
    direction: 'h',
    ratio: 'x' as unknown as number,
    children: [
      {
        kind: 'leaf',
        tabs: [
          { kind: 'shell', label: 'me@h', cwd: '/tmp' },
          { kind: 'shell', label: 'db', persistent: true, tabUUID: 'keep-me' },
          { kind: 'hologram', label: '?' },
        ],
        activeIndex: 9,
      },
      {
        kind: 'split',
        direction: 'v',
        ratio: 70,
        children: [
          { kind: 'leaf', tabs: [{ kind: 'files', label: 'Files', root: '/srv' }] },
          { kind: 'leaf', tabs: [{ kind: 'filePreview', path: '/a', mode: 'edit' }, { kind: 'notes', label: 'Notes' }], activeIndex: 1 },
        ],
      },
    ],
  };

  it('builds tabs with fresh ids (protected shells keep theirs), the tree and the skipped kinds', () => {
    const read = deserialisePaneTree(3, saved, counterIds());
    expect(read.skipped).toEqual(['hologram']);
    expect(read.tabs.map((t) => [t.id, t.kind, t.title, t.hostId])).toEqual([
      ['n1', 'shell', 'me@h', 3],
      ['keep-me', 'shell', 'db', 3],
      ['n3', 'sftp', 'Files', 3],
      ['n5', 'filePreview', 'Preview', 3],
      ['n6', 'notes', 'Notes', 3],
    ]);
    expect(read.tabs[0]?.state).toEqual({ cols: 80, rows: 24, cwd: '/tmp' });
    expect(read.tabs[1]?.state).toEqual({ cols: 80, rows: 24, persistent: true });
    expect(read.tabs[2]?.state).toEqual({ sessionId: '', path: '/srv' });
    expect(read.tabs[3]?.state).toEqual({ sessionId: '', path: '/a', editable: true });
    expect(shape(read.tree)).toBe('n9:h50(n2[n1,keep-me*],n8:v70(n4[n3*],n7[n5,n6*]))');
    expect(read.saved.get('keep-me')?.tabUUID).toBe('keep-me');
  });

  it('round-trips what it reads', () => {
    const read = deserialisePaneTree(3, saved, counterIds());
    const again = serialisePaneTree({ tabs: read.tabs, rootPane: read.tree });
    expect(outline(again)).toBe('split-h(leaf[shell,shell], split-v(leaf[files], leaf[filePreview,notes]))');
    expect(again.children?.[0]?.tabs?.[1]).toEqual({ kind: 'shell', label: 'db', persistent: true, tabUUID: 'keep-me' });
  });

  it('anything but a split with two children is a leaf', () => {
    const read = deserialisePaneTree(1, { kind: 'split', children: [{ kind: 'leaf' }] } as SavedNode, counterIds());
    expect(shape(read.tree)).toBe('n1[]');
    expect(deserialisePaneTree(1, null, counterIds()).tabs).toEqual([]);
  });
});

describe('restore mode', () => {
  const cases: Array<[string | undefined, boolean | undefined, string]> = [
    ['LastSession', false, 'lastSession'],
    ['DEFAULT', undefined, 'default'],
    ['none', true, 'none'],
    ['', false, 'none'],
    [undefined, undefined, 'lastSession'],
    ['bogus', true, 'lastSession'],
  ];
  for (const [mode, flag, want] of cases) {
    it(`${String(mode)} / ${String(flag)} → ${want}`, () => {
      expect(effectiveAutoRestoreMode({ autoRestoreMode: mode, restoreWorkspaceOnConnect: flag })).toBe(want);
    });
  }
});

describe('shouldSnapshotLastSession', () => {
  const shell = tab({ id: 's', kind: 'shell', state: { cols: 80, rows: 24 } });
  const overview = tab({ id: 'o', kind: 'overview' });
  const cases: Array<{ name: string; tabs: AnyHostTab[]; conns: Array<{ hostId: number | null; status: 'connected' | 'disconnected' }>; want: boolean }> = [
    { name: 'shell and connected', tabs: [shell, overview], conns: [{ hostId: 1, status: 'connected' }], want: true },
    { name: 'no shell', tabs: [overview], conns: [{ hostId: 1, status: 'connected' }], want: false },
    { name: 'leftover after a disconnect', tabs: [shell, overview], conns: [{ hostId: 1, status: 'disconnected' }], want: false },
    { name: 'another host is connected', tabs: [shell], conns: [{ hostId: 2, status: 'connected' }], want: false },
  ];
  for (const c of cases) {
    it(c.name, () => expect(shouldSnapshotLastSession({ tabs: c.tabs }, c.conns, 1)).toBe(c.want));
  }
});

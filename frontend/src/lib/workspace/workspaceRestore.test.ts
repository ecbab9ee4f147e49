// Restoring a saved layout: which layout a connect picks, shells connected
// one after another with the right options, a connection failure said once,
// waiting for a shell through open questions, and files restores that park
// until the host is connected.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Host, PaneNode as SavedNode, TabState, Workspace as SavedWorkspace } from '../bridge/models';
import type { ConnectionState } from '../connection/connectionState';
import type { ConnectCallOptions, ConnectOutcome } from '../connection/connectionStore.svelte';
import type { SftpBrowserState } from '../sftp/sftpStore.svelte';
import { HostTabsStore } from './hostTabsStore.svelte';
import { FILES_RESTORE_TRIES, WorkspaceRestore, type RestoreDeps } from './workspaceRestore';
import { appError } from '../../test-utils/fakeBridge';

const host: Host = {
  id: 7,
  name: 'box',
  hostName: '127.0.0.1',
  port: 22,
  username: 'me',
  authMethod: 'password',
  passwordHash: 'sealed',
  useAgent: false,
  x11Forwarding: false,
  sortOrder: 0,
  createdAt: '',
  updatedAt: '',
} as Host;

const layout: SavedNode = {
  kind: 'split',
  direction: 'h',
  ratio: 40,
  children: [
    {
      kind: 'leaf',
      tabs: [
        { kind: 'shell', label: 'one', cwd: '/srv' },
        { kind: 'shell', label: 'db', persistent: true, tabUUID: 'uuid-db' },
      ],
    },
    { kind: 'leaf', tabs: [{ kind: 'shell', label: 'two' }, { kind: 'notes', label: 'Notes' }] },
  ],
};

interface Harness {
  deps: RestoreDeps;
  tabs: HostTabsStore;
  conns: Map<string, ConnectionState>;
  log: string[];
  outcome: (tabId: string, options: ConnectCallOptions) => Promise<ConnectOutcome>;
  browsers: Map<string, SftpBrowserState>;
  workspaces: SavedWorkspace[];
  last: SavedWorkspace | null;
}

function harness(): Harness {
  const h: Harness = {
    tabs: new HostTabsStore({ warn: () => undefined }),
    conns: new Map(),
    log: [],
    outcome: async () => 'connected',
    browsers: new Map(),
    workspaces: [],
    last: null,
    deps: null as unknown as RestoreDeps,
  };
  const state = (tabId: string, patch: Partial<ConnectionState>): void => {
    const prev = h.conns.get(tabId) ?? ({ tabId, sessionId: '', hostId: host.id, status: 'connecting', lastError: '' } as ConnectionState);
    h.conns.set(tabId, { ...prev, ...patch });
  };
  h.deps = {
    api: {
      ListWorkspaces: async () => h.workspaces,
      GetLastSessionWorkspace: async () => h.last,
      DecryptPassword: async () => 'secret',
      SFTPList: async (_s, path) => {
        if (path.startsWith('/gone')) throw new Error('no such file');
        return [];
      },
      SSHWrite: async () => undefined,
    },
    tabs: h.tabs,
    connections: {
      get: (id) => h.conns.get(id),
      getConnections: () => [...h.conns.values()],
      hold: (id) => {
        h.log.push(`hold ${id}`);
        state(id, { status: 'connecting' });
      },
      fail: (id, message) => {
        h.log.push(`fail ${id}`);
        state(id, { status: 'error', lastError: message });
      },
      connect: async (id, form, options) => {
        h.log.push(`connect ${id} ${form.password ?? ''} ${JSON.stringify(options)}`);
        const out = await h.outcome(id, options);
        state(id, { status: 'connected', sessionId: `S-${id}` });
        h.log.push(`done ${id}`);
        return out;
      },
    },
    browser: {
      get: (s) => h.browsers.get(s),
      addRoot: (s, r) => h.log.push(`addRoot ${s} ${r}`),
      setActiveRoot: (s, r) => h.log.push(`activeRoot ${s} ${r}`),
      toggleExpanded: (s, p) => h.log.push(`expand ${s} ${p}`),
      setSelectedPath: (s, p) => h.log.push(`select ${s} ${p}`),
      openPreview: (s, p, _pin, mode) => h.log.push(`open ${s} ${p} ${mode}`),
      closePreview: (s, p) => h.log.push(`close ${s} ${p}`),
      setActivePreview: (s, i) => h.log.push(`front ${s} ${i}`),
      load: async (_s, p) => {
        if (p.endsWith('.broken')) throw new Error('unreadable');
      },
    },
    terminalReady: () => true,
    sleep: () => new Promise((r) => setTimeout(r, 0)),
  };
  return h;
}

async function until(probe: () => boolean): Promise<void> {
  for (let i = 0; i < 500 && !probe(); i++) await new Promise((r) => setTimeout(r, 0));
  expect(probe()).toBe(true);
}

beforeEach(() => {
  vi.restoreAllMocks();
});

describe('applying a layout', () => {
  it('holds every shell first, then connects them one at a time with their options', async () => {
    const h = harness();
    let release: () => void = () => undefined;
    h.outcome = (id) =>
      id === 'uuid-db' ? new Promise((r) => (release = () => r('connected'))) : Promise.resolve('connected' as ConnectOutcome);
    const r = new WorkspaceRestore(h.deps);
    expect(r.apply(host, layout)).toBe(true);
    const ws = h.tabs.getWorkspace(host.id);
    const ids = ws?.tabs.filter((t) => t.kind === 'shell').map((t) => t.id) ?? [];
    expect(ids).toHaveLength(3);
    expect(ids[1]).toBe('uuid-db');
    expect(h.log.slice(0, 3)).toEqual(ids.map((id) => `hold ${id}`));
    await until(() => h.log.includes('connect uuid-db secret {"persistent":true,"attachOnly":true,"quiet":true,"newTab":true}'));
    // The third waits for the protected one.
    expect(h.log.some((l) => l.startsWith(`connect ${ids[2]}`))).toBe(false);
    release();
    await until(() => h.log.includes(`done ${ids[2]}`));
    expect(h.log.filter((l) => l.startsWith('connect'))).toEqual([
      `connect ${ids[0]} secret {"newTab":false,"initialCwd":"/srv"}`,
      'connect uuid-db secret {"persistent":true,"attachOnly":true,"quiet":true,"newTab":true}',
      `connect ${ids[2]} secret {"newTab":false}`,
    ]);
  });

  it('after a connection failure the remaining shells are not tried', async () => {
    const h = harness();
    h.outcome = async () => {
      throw appError('SSH_003', 'connection refused');
    };
    const r = new WorkspaceRestore(h.deps);
    r.apply(host, layout);
    const ids = h.tabs.getWorkspace(host.id)?.tabs.filter((t) => t.kind === 'shell').map((t) => t.id) ?? [];
    await until(() => h.log.filter((l) => l.startsWith('fail')).length === 2);
    expect(h.log.filter((l) => l.startsWith('connect'))).toHaveLength(1);
    expect(h.log).toContain(`fail ${ids[1]}`);
    expect(h.log).toContain(`fail ${ids[2]}`);
  });

  it('replaced tabs close through the close steps; a live protected shell the layout keeps is left alone', async () => {
    const h = harness();
    const closed: string[] = [];
    h.deps.closeTab = (_host, id) => closed.push(id);
    h.tabs.openWorkspace(host.id);
    const old = h.tabs.openTab(host.id, { kind: 'shell' });
    h.tabs.openTab(host.id, { kind: 'shell', id: 'uuid-db', state: { persistent: true } });
    h.conns.set('uuid-db', { tabId: 'uuid-db', hostId: host.id, status: 'connected', sessionId: 'S-db' } as ConnectionState);
    const r = new WorkspaceRestore(h.deps);
    r.apply(host, layout);
    expect(closed).toEqual([old]);
    await until(() => h.log.filter((l) => l.startsWith('done')).length === 2);
    expect(h.log.some((l) => l.includes('uuid-db'))).toBe(false);
  });

  it('a layout without a shell leaves connecting to the caller', () => {
    const h = harness();
    const r = new WorkspaceRestore(h.deps);
    expect(r.apply(host, { kind: 'leaf', tabs: [{ kind: 'notes' }, { kind: 'overview' }] })).toBe(false);
    expect(h.tabs.getWorkspace(host.id)?.tabs.map((t) => t.kind)).toEqual(['notes', 'overview']);
  });

  it('a protected shell open under another host entry is left out', () => {
    const h = harness();
    h.tabs.openWorkspace(99);
    h.tabs.openTab(99, { kind: 'shell', id: 'uuid-db', state: { persistent: true } });
    const r = new WorkspaceRestore(h.deps);
    r.apply(host, layout);
    expect(h.tabs.getWorkspace(host.id)?.tabs.some((t) => t.id === 'uuid-db')).toBe(false);
    expect(h.log.some((l) => l.includes('uuid-db'))).toBe(false);
  });
});

describe('which layout a connect restores', () => {
  const named = (id: number, isDefault: boolean, tabs: TabState[]): SavedWorkspace => ({
    id,
    hostId: host.id,
    name: `n${id}`,
    isDefault,
    paneTree: { kind: 'leaf', tabs },
    createdAt: '',
    updatedAt: '',
  });
  const cases: Array<{ name: string; mode: string; last: boolean; defaults: boolean; want: string | null }> = [
    { name: 'none', mode: 'none', last: true, defaults: true, want: null },
    { name: 'last session', mode: 'lastSession', last: true, defaults: true, want: 'cwd-last' },
    { name: 'last session missing falls back to the default', mode: 'lastSession', last: false, defaults: true, want: 'cwd-default' },
    { name: 'default', mode: 'default', last: true, defaults: true, want: 'cwd-default' },
    { name: 'default without one', mode: 'default', last: true, defaults: false, want: null },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const h = harness();
      h.last = c.last ? { ...named(1, false, [{ kind: 'shell', cwd: 'cwd-last' }]), isLastSession: true, name: '' } : null;
      h.workspaces = [named(2, false, [{ kind: 'shell', cwd: 'cwd-other' }]), ...(c.defaults ? [named(3, true, [{ kind: 'shell', cwd: 'cwd-default' }])] : [])];
      if (h.last) h.workspaces.unshift({ ...h.last, isDefault: true });
      const r = new WorkspaceRestore(h.deps);
      const took = await r.tryRestoreOnConnect({ ...host, autoRestoreMode: c.mode });
      expect(took).toBe(c.want !== null);
      const shell = h.tabs.getWorkspace(host.id)?.tabs.find((t) => t.kind === 'shell');
      expect(shell && shell.kind === 'shell' ? (shell.state.cwd ?? null) : null).toBe(c.want);
    });
  }

  it('applying by id changes nothing for a layout that is gone', async () => {
    const h = harness();
    h.workspaces = [named(2, false, [{ kind: 'notes' }])];
    const r = new WorkspaceRestore(h.deps);
    expect(await r.applyById(host, 5)).toBe(false);
    expect(h.tabs.getWorkspace(host.id)).toBeNull();
    expect(await r.applyById(host, 2)).toBe(true);
    expect(h.tabs.getWorkspace(host.id)?.tabs.map((t) => t.kind)).toEqual(['notes']);
  });
});

describe('waiting for a shell', () => {
  it('an open question restarts the budget; without one it runs out', async () => {
    const h = harness();
    let now = 0;
    h.deps.now = () => now;
    h.deps.sleep = async (ms) => {
      await new Promise((res) => setTimeout(res, 0));
      now += ms;
    };
    const r = new WorkspaceRestore(h.deps);
    h.conns.set('t', { tabId: 't', status: 'connecting', sessionId: '', hostId: 7, pendingPassphrase: {} } as ConnectionState);
    const waiting = r.waitForShellReady('t', 8000);
    // A minute of an open question, then the answer.
    while (now < 60_000) await new Promise((res) => setTimeout(res, 0));
    h.conns.set('t', { tabId: 't', status: 'connected', sessionId: 'S', hostId: 7 } as ConnectionState);
    expect(await waiting).toBe(true);

    h.conns.set('u', { tabId: 'u', status: 'connecting', sessionId: '', hostId: 7 } as ConnectionState);
    now = 0;
    expect(await r.waitForShellReady('u', 8000)).toBe(false);
    expect(now).toBeGreaterThanOrEqual(8000);
  });
});

describe('files restore', () => {
  const files: TabState = {
    kind: 'files',
    root: '/srv',
    expanded: ['/srv/a'],
    selected: '/srv/a/x',
    openFiles: [
      { path: '/srv/a/x', mode: '-rw-r--r--' },
      { path: '/srv/b.broken', mode: 'preview' },
      { path: '/srv/c', mode: 'preview' },
    ],
    activeFile: 2,
  };
  const browser = (session: string): SftpBrowserState =>
    ({ sessionId: session, homeDir: '/home/me', roots: ['/home/me'], activeRoot: '/home/me', expandedPaths: new Set(), selectedPath: null, openPreviews: [{ path: '/srv/a/x' }, { path: '/srv/b.broken', dirty: false }, { path: '/srv/c' }] }) as unknown as SftpBrowserState;

  it('parks without a connected host and runs once the host connects', async () => {
    const h = harness();
    h.tabs.openWorkspace(host.id);
    const tabId = h.tabs.openTab(host.id, { kind: 'sftp' });
    const r = new WorkspaceRestore(h.deps);
    expect(await r.restoreFiles(host.id, tabId, files, ['/gone/mark', '/opt'])).toBe(false);
    expect(r.parkedHosts()).toEqual([host.id]);
    r.wake();
    expect(r.parkedHosts()).toEqual([host.id]);

    h.conns.set('s', { tabId: 's', hostId: host.id, status: 'connected', sessionId: 'S1' } as ConnectionState);
    h.browsers.set('S1', browser('S1'));
    r.wake();
    expect(r.parkedHosts()).toEqual([]);
    await until(() => h.log.includes('front S1 2'));
    expect(h.log.filter((l) => !l.startsWith('hold'))).toEqual([
      'addRoot S1 /opt',
      'addRoot S1 /srv',
      'activeRoot S1 /srv',
      'expand S1 /srv/a',
      'select S1 /srv/a/x',
      'open S1 /srv/a/x -rw-r--r--',
      'open S1 /srv/b.broken preview',
      'close S1 /srv/b.broken',
      'open S1 /srv/c preview',
      'front S1 2',
    ]);
  });

  it('a root that does not list falls back to the home', async () => {
    const h = harness();
    h.tabs.openWorkspace(host.id);
    const tabId = h.tabs.openTab(host.id, { kind: 'sftp' });
    h.conns.set('s', { tabId: 's', hostId: host.id, status: 'connected', sessionId: 'S1' } as ConnectionState);
    h.browsers.set('S1', browser('S1'));
    const r = new WorkspaceRestore(h.deps);
    expect(await r.restoreFiles(host.id, tabId, { kind: 'files', root: '/gone/root' })).toBe(true);
    expect(h.log).toEqual(['activeRoot S1 /home/me']);
    expect(FILES_RESTORE_TRIES).toBe(40);
  });
});

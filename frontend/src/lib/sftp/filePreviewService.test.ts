import { describe, expect, it } from 'vitest';
import type { FileContent, FileEntry } from '../bridge/models';
import { appError } from '../../test-utils/fakeBridge';
import { HostTabsStore } from '../workspace/hostTabsStore.svelte';
import { coveringRoot, FilePreviewService } from './filePreviewService';
import { SftpStore } from './sftpStore.svelte';

const S = 'sess-1';
const HOST = { id: 7, cachedSftp: 'yes' };

function entry(path: string, over: Partial<FileEntry> = {}): FileEntry {
  const name = path.slice(path.lastIndexOf('/') + 1);
  return {
    name,
    path,
    isDir: false,
    isSymlink: false,
    size: 12,
    modTime: '2026-03-01T10:00:00Z',
    accessTime: '',
    mode: '-rw-r--r--',
    owner: 'ann',
    group: 'ann',
    mimeHint: 'code',
    ext: '',
    ...over,
  };
}

function text(path: string, content = 'hello'): FileContent {
  return { path, content, encoding: 'utf8', size: content.length, truncated: false, modTime: '', accessTime: '', mimeHint: 'code' };
}

/** A remote tree given as directory → entries; everything else fails to list. */
function setup(tree: Record<string, FileEntry[]>, over: { session?: string | null; open?: () => Promise<void>; home?: () => Promise<string>; read?: (p: string) => Promise<FileContent> } = {}) {
  const calls: string[] = [];
  const store = new SftpStore();
  const tabs = new HostTabsStore();
  const service = new FilePreviewService({
    store,
    tabs,
    sessionOf: () => (over.session === undefined ? S : over.session),
    api: {
      SFTPOpen: async () => {
        calls.push('open');
        await over.open?.();
      },
      SFTPResolveHome: async () => (over.home ? over.home() : '/home/ann'),
      SFTPList: async (_s, dir) => {
        calls.push(`list ${dir}`);
        const listing = tree[dir];
        if (!listing) throw appError('SFTP_001', `no such directory ${dir}`);
        return listing;
      },
      SFTPRead: async (_s, p) => {
        calls.push(`read ${p}`);
        return over.read ? over.read(p) : text(p);
      },
      SFTPReadImage: async (_s, p) => {
        calls.push(`image ${p}`);
        return { ...text(p, 'iVBOR'), encoding: 'base64', mimeHint: 'image' };
      },
    },
  });
  return { service, store, tabs, calls, state: () => store.get(S) };
}

const TREE = {
  '/home/ann/src': [entry('/home/ann/src/main.go'), entry('/home/ann/src/lib', { isDir: true })],
  '/etc': [entry('/etc/hosts')],
  '/var/log': [entry('/var/log/app.log', { mimeHint: 'code' })],
};

describe('openRemoteFilePreview refusals', () => {
  it.each<[string, Parameters<typeof setup>[1], { id: number; cachedSftp: string }, string]>([
    ['a host known to have no SFTP', {}, { id: 7, cachedSftp: 'no' }, 'no-sftp'],
    ['no connected session', { session: null }, HOST, 'no-session'],
    ['the SFTP subsystem does not start', { open: () => Promise.reject(appError('SFTP_004', 'down')) }, HOST, 'no-session'],
  ])('%s', async (_why, over, host, reason) => {
    const { service, tabs } = setup(TREE, over);
    expect(await service.openRemoteFilePreview(host, '/etc/hosts')).toEqual({ ok: false, reason });
    expect(tabs.getWorkspace(7)).toBeNull();
  });

  it('a path that is not there, without a fallback, opens nothing', async () => {
    const { service, tabs, state } = setup(TREE);
    expect(await service.openRemoteFilePreview(HOST, '/etc/passwd')).toEqual({ ok: false, reason: 'not-found' });
    expect(tabs.getWorkspace(7)).toBeNull();
    expect(state()?.openPreviews).toEqual([]);
  });

  it('a missing path and a missing fallback are not found', async () => {
    const { service } = setup(TREE);
    expect(await service.openRemoteFilePreview(HOST, '/nope/a', { fallbackPath: '/nope/b' })).toEqual({ ok: false, reason: 'not-found' });
  });
});

describe('openRemoteFilePreview', () => {
  it('opens a file below the home: browser state, Files tab, pinned entry at the position, content', async () => {
    const { service, tabs, state, calls } = setup(TREE);
    const result = await service.openRemoteFilePreview(HOST, '/home/ann/src/main.go', { line: 12, column: 3 });
    expect(result).toEqual({ ok: true, kind: 'file', path: '/home/ann/src/main.go' });
    expect(calls.slice(0, 1)).toEqual(['open']);
    const s = state();
    expect(s?.roots).toEqual(['/home/ann']);
    expect(s?.activeRoot).toBe('/home/ann');
    expect([...(s?.expandedPaths ?? [])]).toEqual(expect.arrayContaining(['/home/ann', '/home/ann/src']));
    expect(s?.openPreviews).toEqual([
      expect.objectContaining({ path: '/home/ann/src/main.go', pinned: true, mode: '-rw-r--r--', line: 12, column: 3, loading: false, content: text('/home/ann/src/main.go') }),
    ]);
    expect(tabs.getWorkspace(7)?.tabs.filter((t) => t.kind === 'sftp').map((t) => t.state)).toEqual([expect.objectContaining({ sessionId: S })]);
  });

  it('takes the fallback path when the path itself is not there', async () => {
    const { service, state } = setup(TREE);
    const result = await service.openRemoteFilePreview(HOST, '/docs/etc/hosts', { fallbackPath: '/etc/hosts' });
    expect(result).toEqual({ ok: true, kind: 'file', path: '/etc/hosts' });
    expect(state()?.openPreviews.map((p) => p.path)).toEqual(['/etc/hosts']);
  });

  it('a path outside every root adds its parent as the active root', async () => {
    const { service, state } = setup(TREE);
    await service.openRemoteFilePreview(HOST, '/etc/hosts');
    expect(state()?.roots).toEqual(['/home/ann', '/etc']);
    expect(state()?.activeRoot).toBe('/etc');
  });

  it('the most specific covering root becomes active, keeping what is open when it already is', async () => {
    const { service, store, state } = setup(TREE);
    await service.openRemoteFilePreview(HOST, '/etc/hosts');
    store.addRoot(S, '/home/ann/src');
    store.setActiveRoot(S, '/home/ann/src');
    store.expand(S, '/home/ann/src/lib');
    await service.openRemoteFilePreview(HOST, '/home/ann/src/main.go');
    expect(state()?.activeRoot).toBe('/home/ann/src');
    expect(state()?.expandedPaths.has('/home/ann/src/lib')).toBe(true);
  });

  it('a directory is expanded and selected, not opened', async () => {
    const { service, state } = setup(TREE);
    expect(await service.openRemoteFilePreview(HOST, '/home/ann/src/lib/')).toEqual({ ok: true, kind: 'directory', path: '/home/ann/src/lib' });
    expect(state()?.expandedPaths.has('/home/ann/src/lib')).toBe(true);
    expect(state()?.selectedPath).toBe('/home/ann/src/lib');
    expect(state()?.openPreviews).toEqual([]);
  });

  it('activates the host first Files tab instead of opening another', async () => {
    const { service, tabs } = setup(TREE);
    const first = tabs.openTab(7, { kind: 'sftp', state: { sessionId: S } });
    tabs.openTab(7, { kind: 'sftp', state: { sessionId: S } });
    tabs.openTab(7, { kind: 'shell' });
    await service.openRemoteFilePreview(HOST, '/etc/hosts');
    const ws = tabs.getWorkspace(7);
    expect(ws?.tabs.filter((t) => t.kind === 'sftp')).toHaveLength(2);
    expect(ws?.activeTabId).toBe(first);
  });

  it('reuses existing browser state without opening the subsystem again', async () => {
    const { service, store, calls } = setup(TREE);
    store.init(S, '/root');
    await service.openRemoteFilePreview(HOST, '/etc/hosts');
    expect(calls).not.toContain('open');
  });

  it('a home that cannot be resolved is "~"', async () => {
    const { service, state } = setup(TREE, { home: () => Promise.reject(appError('SFTP_000', 'no home')) });
    await service.openRemoteFilePreview(HOST, '/etc/hosts');
    expect(state()?.homeDir).toBe('~');
  });
});

describe('loadPreviewContent', () => {
  it('reads images as images, and gives other viewers the listing facts without reading', async () => {
    const { service, store, state, calls } = setup(TREE);
    store.init(S, '/home/ann');
    store.openPreview(S, '/srv/a.png', true);
    store.openPreview(S, '/srv/b.pdf', true);
    await service.loadPreviewContent(S, '/srv/a.png', entry('/srv/a.png', { mimeHint: 'image' }));
    await service.loadPreviewContent(S, '/srv/b.pdf', entry('/srv/b.pdf', { mimeHint: 'pdf', size: 9000 }));
    expect(calls).toEqual(['image /srv/a.png']);
    const [a, b] = state()?.openPreviews ?? [];
    expect(a?.content?.encoding).toBe('base64');
    expect(b).toMatchObject({ loading: false, content: { encoding: '', size: 9000, mimeHint: 'pdf' } });
  });

  it('a failed read seats the listing facts and records the error', async () => {
    const { service, store, state } = setup(TREE, { read: () => Promise.reject(appError('SFTP_002', 'permission denied')) });
    store.init(S, '/home/ann');
    store.openPreview(S, '/var/secret.txt', true);
    await service.loadPreviewContent(S, '/var/secret.txt', entry('/var/secret.txt', { size: 40 }));
    expect(state()?.openPreviews[0]).toMatchObject({ loading: false, content: { encoding: '', size: 40 } });
    expect(state()?.error).toContain('permission denied');
  });
});

describe('revealInTree', () => {
  it('selects the path under its covering root without opening it', async () => {
    const { service, store, state } = setup(TREE);
    store.init(S, '/home/ann');
    service.revealInTree(HOST, '/var/log/app.log');
    expect(state()).toMatchObject({ activeRoot: '/var/log', selectedPath: '/var/log/app.log', openPreviews: [] });
  });

  it('does nothing for a session without browser state', () => {
    const { service, state } = setup(TREE);
    service.revealInTree(HOST, '/etc/hosts');
    expect(state()).toBeUndefined();
  });
});

describe('coveringRoot', () => {
  it.each<[string[], string, string | null]>([
    [['/home/ann', '/home/ann/src'], '/home/ann/src/a.go', '/home/ann/src'],
    [['/srv/app'], '/srv/app2/x', null],
    [['/'], '/etc/hosts', '/'],
    [['/srv/app/'], '/srv/app', '/srv/app/'],
  ])('%j covering %s → %s', (roots, path, expected) => {
    expect(coveringRoot(roots, path)).toBe(expected);
  });
});

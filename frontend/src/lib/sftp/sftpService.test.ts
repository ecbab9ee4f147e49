import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from '../bridge/generated';
import type { Host } from '../bridge/models';
import { setBridge } from '../bridge/runtime';
import { deferred } from '../../test-utils/deferred';
import { appError, fakeBridge, type FakeBridge, type Handler } from '../../test-utils/fakeBridge';
import { RemoteFiles } from './fixtures/remoteFiles';
import { SftpPrefsService } from './sftpPrefsService';
import { SftpService, type TreeAccess } from './sftpService';
import { SftpStore } from './sftpStore.svelte';

const S = 'sess-1';
const HOST = 7;

function hostRecord(roots: string[], showHidden = false): Partial<Host> {
  return { id: HOST, name: 'web', sftpRoots: roots, sftpShowHidden: showHidden };
}

function setup(handlers: Record<string, Handler> = {}) {
  const b: FakeBridge = fakeBridge({
    'App.SFTPResolveHome': () => '/home/ann',
    'App.GetHost': () => hostRecord([]),
    ...handlers,
  });
  setBridge(b);
  const saves: Array<[number, string[], boolean]> = [];
  const store = new SftpStore();
  const prefs = new SftpPrefsService(async (hostId, roots, showHidden) => void saves.push([hostId, roots, showHidden]));
  const service = new SftpService(store, prefs, App);
  return { b, store, prefs, service, saves };
}

/** A tree whose listings come from a remote file system, logging what it was asked. */
function treeOf(fs: RemoteFiles) {
  const log: string[] = [];
  const tree: TreeAccess = {
    list: async (dir) => {
      log.push(`list ${dir}`);
      try {
        return fs.list(dir);
      } catch {
        return null;
      }
    },
    relist: async (dir) => {
      log.push(`relist ${dir}`);
      return fs.list(dir);
    },
    errorOf: () => 'SFTP_001: gone',
    forgetBelow: (path) => log.push(`forget ${path}`),
  };
  return { tree, log };
}

afterEach(() => {
  setBridge(null);
  vi.restoreAllMocks();
});

describe('opening a browser', () => {
  it('opens, resolves home, then applies the saved switch and each bookmark that still lists; a gone one is dropped with a warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const fs = new RemoteFiles(['/srv/', '/var/log/']);
    const { b, store, service } = setup({
      'App.GetHost': () => hostRecord(['/srv', '/gone', '/home/ann', '/var/log'], true),
      'App.SFTPList': (_s, dir) => fs.list(dir as string),
    });

    await service.open(S, HOST);

    expect(b.calls.map((c) => `${c.op} ${c.args.join(' ')}`)).toEqual([
      `App.SFTPOpen ${S} ${HOST}`,
      `App.SFTPResolveHome ${S}`,
      `App.GetHost ${HOST}`,
      `App.SFTPList ${S} /srv`,
      `App.SFTPList ${S} /gone`,
      `App.SFTPList ${S} /var/log`,
    ]);
    expect(store.get(S)).toMatchObject({ homeDir: '/home/ann', roots: ['/home/ann', '/srv', '/var/log'], activeRoot: '/home/ann', showHidden: true });
    expect(warn.mock.calls.some((c) => String(c[0]).includes('/gone'))).toBe(true);
  });

  it('a second open while one runs waits for the same one', async () => {
    const home = deferred<string>();
    const { b, service, store } = setup({ 'App.SFTPResolveHome': () => home.promise });
    const first = service.open(S, HOST);
    const second = service.open(S, HOST);
    home.resolve('/root');
    await Promise.all([first, second]);
    expect(b.ops().filter((op) => op === 'App.SFTPOpen')).toHaveLength(1);
    expect(store.get(S)?.homeDir).toBe('/root');
  });

  it.each<[string, Record<string, Handler>]>([
    ['SFTP cannot be opened', { 'App.SFTPOpen': () => Promise.reject(appError('SFTP_000', 'no subsystem')) }],
    ['the home cannot be resolved', { 'App.SFTPResolveHome': () => Promise.reject(appError('SFTP_000', 'realpath')) }],
  ])('starts at home "~" when %s', async (_name, handlers) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { store, service } = setup(handlers);
    await service.open(S, HOST);
    expect(store.get(S)).toMatchObject({ homeDir: '~', roots: ['~'], activeRoot: '~' });
  });

  it('state opened elsewhere (a terminal link) only gets the saved bookmarks', async () => {
    const { b, store, service } = setup({ 'App.GetHost': () => hostRecord(['/srv']), 'App.SFTPList': () => [] });
    store.init(S, '/home/ann');
    store.addRoot(S, '/var/www');
    await service.open(S, HOST);
    expect(b.ops()).toEqual(['App.GetHost', 'App.SFTPList']);
    expect(store.get(S)?.roots).toEqual(['/home/ann', '/var/www', '/srv']);
    await service.open(S, HOST);
    expect(b.ops()).toHaveLength(2);
  });
});

describe('saving the bookmarks and the switch', () => {
  it('saves changes made after the opening, never what the opening restored', async () => {
    const listing = deferred<never[]>();
    const { store, prefs, service, saves } = setup({ 'App.GetHost': () => hostRecord(['/srv'], true), 'App.SFTPList': () => listing.promise });
    const opening = service.open(S, HOST);
    await vi.waitFor(() => expect(store.get(S)?.showHidden).toBe(true));
    // A browser on screen sees the restore half done.
    prefs.observe(S, HOST, store.get(S)?.roots ?? [], true);
    listing.resolve([]);
    await opening;
    const seen = () => {
      const s = store.get(S);
      if (s) prefs.observe(S, HOST, s.roots, s.showHidden);
    };
    seen();
    expect(saves).toEqual([]);

    store.addRoot(S, '/opt');
    seen();
    seen();
    store.toggleShowHidden(S);
    seen();
    expect(saves).toEqual([
      [HOST, ['/home/ann', '/srv', '/opt'], true],
      [HOST, ['/home/ann', '/srv', '/opt'], false],
    ]);
  });

  it('saves nothing for a session whose saved preferences could not be read', async () => {
    const { store, prefs, service, saves } = setup({ 'App.GetHost': () => Promise.reject(appError('DB_002', 'locked')) });
    await service.open(S, HOST);
    store.addRoot(S, '/opt');
    prefs.observe(S, HOST, store.get(S)?.roots ?? [], false);
    expect(saves).toEqual([]);
  });
});

describe('entry operations', () => {
  it('a new file named exactly like an entry is refused after a fresh listing, and nothing is written', async () => {
    const fs = new RemoteFiles(['/srv/notes']);
    const { b, store, service } = setup();
    store.init(S, '/srv');
    const { tree, log } = treeOf(fs);
    const check = await service.checkNewEntry(S, '/srv', 'file', ' notes ', tree);
    expect(check).toEqual({ status: 'refused', problem: { key: 'sftp.nameExists', name: 'notes' } });
    expect(b.ops()).toEqual(['App.SFTPRefreshTree']);
    expect(log).toEqual(['list /srv']);
  });

  it('"Notes" next to "notes" is accepted and created', async () => {
    const fs = new RemoteFiles(['/srv/notes']);
    const { b, store, service } = setup();
    store.init(S, '/srv');
    const { tree } = treeOf(fs);
    const check = await service.checkNewEntry(S, '/srv', 'file', 'Notes', tree);
    expect(check).toEqual({ status: 'ok', path: '/srv/Notes' });
    expect(await service.create(S, '/srv', '/srv/Notes', 'file', tree)).toBe(true);
    expect(b.calls.at(-1)).toEqual({ op: 'App.SFTPWrite', args: [S, '/srv/Notes', ''] });
  });

  it('a new file whose directory cannot be listed afresh is cancelled with the error recorded', async () => {
    const { store, service } = setup();
    store.init(S, '/srv');
    const { tree } = treeOf(new RemoteFiles());
    expect(await service.checkNewEntry(S, '/srv/gone', 'file', 'x', tree)).toEqual({ status: 'cancel' });
    expect(store.get(S)?.error).toBe('SFTP_001: gone');
  });

  it('deleting a directory closes the open files below it, not a sibling that merely starts with the same letters', async () => {
    const fs = new RemoteFiles(['/srv/app/', '/srv/app/main.go', '/srv/app/lib/x.go', '/srv/app2/main.go']);
    const { b, store, service } = setup();
    store.init(S, '/srv');
    for (const p of ['/srv/app/main.go', '/srv/app2/main.go', '/srv/app/lib/x.go']) store.openPreview(S, p, true);
    store.expand(S, '/srv/app');
    store.expand(S, '/srv/app/lib');
    store.expand(S, '/srv/app2');
    const { tree, log } = treeOf(fs);

    expect(await service.remove(S, '/srv/app', tree)).toBe(true);

    expect(b.calls).toEqual([{ op: 'App.SFTPDelete', args: [S, '/srv/app'] }]);
    expect(store.get(S)?.openPreviews.map((p) => p.path)).toEqual(['/srv/app2/main.go']);
    expect([...(store.get(S)?.expandedPaths ?? [])]).toEqual(['/srv/app2']);
    expect(log).toEqual(['forget /srv/app', 'relist /srv']);
  });

  it.each<[string, 'rename' | 'remove']>([
    ['a failed rename', 'rename'],
    ['a failed delete', 'remove'],
  ])('%s records the error and changes nothing else', async (_name, op) => {
    const { store, service } = setup({
      'App.SFTPRename': () => Promise.reject(appError('SFTP_002', 'permission denied')),
      'App.SFTPDelete': () => Promise.reject(appError('SFTP_002', 'permission denied')),
    });
    store.init(S, '/srv');
    store.openPreview(S, '/srv/a.txt', true);
    const { tree, log } = treeOf(new RemoteFiles(['/srv/a.txt']));
    const done = op === 'rename' ? await service.rename(S, '/srv/a.txt', '/srv/b.txt', tree) : await service.remove(S, '/srv/a.txt', tree);
    expect(done).toBe(false);
    expect(store.get(S)?.error).toContain('permission denied');
    expect(store.get(S)?.openPreviews.map((p) => p.path)).toEqual(['/srv/a.txt']);
    expect(log).toEqual([]);
  });
});

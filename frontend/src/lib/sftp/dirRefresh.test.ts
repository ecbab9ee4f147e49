import { describe, expect, it } from 'vitest';
import type { FileEntry } from '../bridge/models';
import { refreshDirectory, refreshOrder, type RefreshOps } from './dirRefresh';
import { RemoteFiles } from './fixtures/remoteFiles';

describe('refreshOrder', () => {
  it.each<[string, string, string[], string[]]>([
    ['shallowest first, ties by name', '/srv', ['/srv/b/x', '/srv/b', '/srv/a', '/etc'], ['/srv', '/srv/a', '/srv/b', '/srv/b/x']],
    ['a sibling named like the directory is not below it', '/srv/app', ['/srv/app2', '/srv/app/x'], ['/srv/app', '/srv/app/x']],
    ['trailing slashes are ignored', '/srv/', ['/srv/a/', '/srv'], ['/srv/', '/srv/a/']],
    ['everything is below the root', '/', ['/b', '/a/c', '/a'], ['/', '/a', '/b', '/a/c']],
  ])('%s', (_name, dir, expanded, expected) => {
    expect(refreshOrder(dir, expanded)).toEqual(expected);
  });
});

/** A tree over a remote file system, recording what the refresh does to it. */
function treeOver(fs: RemoteFiles, cached: Record<string, FileEntry[]>, forgetFails = false) {
  const listings = new Map(Object.entries(cached));
  const log: string[] = [];
  const collapsed: string[] = [];
  const ops: RefreshOps = {
    forget: async (dir) => {
      log.push(`forget ${dir}`);
      if (forgetFails) throw new Error('SFTP_000: refresh failed');
    },
    list: async (dir) => {
      log.push(`list ${dir}`);
      try {
        const listing = fs.list(dir);
        listings.set(dir, listing);
        return listing;
      } catch {
        return null;
      }
    },
    cachedDirs: () => listings.keys(),
    drop: (dir) => {
      log.push(`drop ${dir}`);
      listings.delete(dir);
    },
    collapse: (dirs) => collapsed.push(...dirs),
  };
  return { ops, log, collapsed, listings };
}

describe('refreshDirectory', () => {
  it('collapses an expanded sub-folder deleted on the server, and everything below it, without listing it', async () => {
    const fs = new RemoteFiles(['/srv/app/', '/srv/app/lib/', '/srv/app/lib/deep/', '/srv/keep/', '/srv/readme']);
    const before = { '/srv': fs.list('/srv'), '/srv/app': fs.list('/srv/app'), '/srv/app/lib': fs.list('/srv/app/lib'), '/srv/app/lib/deep': [], '/srv/keep': [] };
    fs.remove('/srv/app');
    const tree = treeOver(fs, before);

    const gone = await refreshDirectory('/srv', ['/srv/app', '/srv/app/lib', '/srv/app/lib/deep', '/srv/keep'], tree.ops);

    expect(gone).toEqual(['/srv/app', '/srv/app/lib', '/srv/app/lib/deep']);
    expect(tree.collapsed).toEqual(['/srv/app', '/srv/app/lib', '/srv/app/lib/deep']);
    expect(tree.log.filter((l) => l.startsWith('list'))).toEqual(['list /srv', 'list /srv/keep']);
    expect([...tree.listings.keys()].sort()).toEqual(['/srv', '/srv/keep']);
  });

  it('drops cached listings of collapsed folders below first, keeps the others until they are replaced', async () => {
    const fs = new RemoteFiles(['/srv/a/', '/srv/b/', '/srv/a/x']);
    const tree = treeOver(fs, { '/srv': fs.list('/srv'), '/srv/a': fs.list('/srv/a'), '/srv/b': [], '/etc': [] });

    await refreshDirectory('/srv', ['/srv/a'], tree.ops);

    expect(tree.log).toEqual(['forget /srv', 'drop /srv/b', 'list /srv', 'list /srv/a']);
    expect(tree.listings.has('/etc')).toBe(true);
  });

  it('goes on when the backend cannot forget its cache', async () => {
    const fs = new RemoteFiles(['/srv/a/']);
    const tree = treeOver(fs, {}, true);
    await refreshDirectory('/srv', ['/srv/a'], tree.ops);
    expect(tree.log).toEqual(['forget /srv', 'list /srv', 'list /srv/a']);
  });

  it('a folder replaced by a file of the same name counts as gone', async () => {
    const fs = new RemoteFiles(['/srv/a/']);
    fs.remove('/srv/a').add('/srv/a');
    const tree = treeOver(fs, {});
    expect(await refreshDirectory('/srv', ['/srv/a'], tree.ops)).toEqual(['/srv/a']);
  });
});

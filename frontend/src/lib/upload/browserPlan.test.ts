import { describe, expect, it } from 'vitest';
import type { FileEntry } from '../bridge/models';
import { planBrowserUpload, relativeDirs, remoteJoin, type DroppedTree, type RemoteLookup } from './browserPlan';

function remoteEntry(path: string, isDir: boolean): FileEntry {
  const name = path.slice(path.lastIndexOf('/') + 1);
  return { name, path, isDir, isSymlink: false, size: 0, modTime: '', accessTime: '', mode: '', owner: '', group: '', mimeHint: '', ext: '' };
}

/** A remote side from a list of paths (a trailing "/" marks a directory); listings of other directories fail. */
function remote(paths: string[], unlistable: string[] = []): RemoteLookup & { listed: string[]; statted: string[] } {
  const entries = paths.map((p) => remoteEntry(p.replace(/\/$/, ''), p.endsWith('/')));
  const dirs = new Set(['/srv', ...entries.filter((e) => e.isDir).map((e) => e.path)]);
  const listed: string[] = [];
  const statted: string[] = [];
  return {
    listed,
    statted,
    list: async (dir) => {
      listed.push(dir);
      if (!dirs.has(dir) || unlistable.includes(dir)) throw new Error('SFTP_001: no such directory');
      return entries.filter((e) => e.path.slice(0, e.path.lastIndexOf('/')) === dir);
    },
    stat: async (path) => {
      statted.push(path);
      const found = entries.find((e) => e.path === path);
      if (!found) throw new Error('SFTP_001: not found');
      return found;
    },
  };
}

const blob = (n: number) => new Blob([new Uint8Array(n)]);

// photos/
//   2024/a.jpg
//   empty/
//   b.jpg
// notes.txt
const nested: DroppedTree = {
  dirs: ['photos', 'photos/2024', 'photos/empty'],
  files: [
    { relPath: 'photos/2024/a.jpg', blob: blob(3) },
    { relPath: 'photos/b.jpg', blob: blob(4) },
    { relPath: 'notes.txt', blob: blob(5) },
  ],
  skipped: [{ localPath: 'photos/broken', reason: 'unreadable' }],
};

describe('planBrowserUpload', () => {
  it('plans a nested folder into a directory that partly has it already', async () => {
    const server = remote(['/srv/photos/', '/srv/photos/b.jpg', '/srv/notes.txt']);
    const plan = await planBrowserUpload(nested, '/srv', server);
    expect(plan.dirs).toEqual(['/srv/photos/2024', '/srv/photos/empty']);
    expect(plan.files.map(({ localPath, remotePath, size, exists }) => ({ localPath, remotePath, size, exists }))).toEqual([
      { localPath: 'photos/2024/a.jpg', remotePath: '/srv/photos/2024/a.jpg', size: 3, exists: false },
      { localPath: 'photos/b.jpg', remotePath: '/srv/photos/b.jpg', size: 4, exists: true },
      { localPath: 'notes.txt', remotePath: '/srv/notes.txt', size: 5, exists: true },
    ]);
    expect(plan.files[0]?.blob).toBe(nested.files[0]?.blob);
    expect(plan.skipped).toEqual(nested.skipped);
    expect(plan.totalBytes).toBe(12);
    // Directories that are not there yet are not asked about.
    expect(server.listed).toEqual(['/srv', '/srv/photos']);
    expect(server.statted).toEqual([]);
  });

  it('into an empty directory everything is created and nothing exists', async () => {
    const plan = await planBrowserUpload(nested, '/srv/', remote([]));
    expect(plan.dirs).toEqual(['/srv/photos', '/srv/photos/2024', '/srv/photos/empty']);
    expect(plan.files.every((f) => !f.exists)).toBe(true);
  });

  it('a directory that cannot be listed is checked file by file', async () => {
    const server = remote(['/srv/photos/', '/srv/photos/b.jpg', '/srv/notes.txt'], ['/srv']);
    const plan = await planBrowserUpload(nested, '/srv', server);
    expect(plan.files.map((f) => f.exists)).toEqual([false, true, true]);
    expect(server.statted).toEqual(['/srv/notes.txt']);
  });

  it('a file standing where a folder goes leaves the folder to be made (and fail) at run time', async () => {
    const plan = await planBrowserUpload(nested, '/srv', remote(['/srv/photos']));
    expect(plan.dirs).toEqual(['/srv/photos', '/srv/photos/2024', '/srv/photos/empty']);
    expect(plan.files.map((f) => f.exists)).toEqual([false, false, false]);
  });
});

describe('relativeDirs', () => {
  it('adds the parents files need, parents first', () => {
    expect(relativeDirs({ dirs: ['z'], files: [{ relPath: 'a/b/c/f', blob: blob(0) }, { relPath: 'top', blob: blob(0) }] })).toEqual(['z', 'a', 'a/b', 'a/b/c']);
  });
});

describe('remoteJoin', () => {
  it.each([
    ['/', 'a/b', '/a/b'],
    ['/srv', 'a', '/srv/a'],
    ['/srv/', 'a', '/srv/a'],
  ])('%s + %s → %s', (dir, rel, path) => expect(remoteJoin(dir, rel)).toBe(path));
});

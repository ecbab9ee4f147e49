import { describe, expect, it } from 'vitest';
import type { FileContent } from '../bridge/models';
import { ancestors, baseName, isAtOrBelow, joinPath, parentDir } from './remotePaths';
import { SftpStore } from './sftpStore.svelte';

const S = 's1';

function fresh() {
  const store = new SftpStore();
  store.init(S, '/home/ann');
  return store;
}
const paths = (store: SftpStore) => store.get(S)?.openPreviews.map((p) => p.path);
const front = (store: SftpStore) => store.get(S)?.openPreviews[store.get(S)?.activePreviewIndex ?? -1]?.path;

describe('remote paths', () => {
  it.each<[string, () => unknown, unknown]>([
    ['parent of a root entry is /', () => parentDir('/etc'), '/'],
    ['parent ignores trailing slashes', () => parentDir('/var/log/'), '/var'],
    ['base name of the root', () => baseName('/'), '/'],
    ['join at the root', () => joinPath('/', 'x'), '/x'],
    ['join below', () => joinPath('/srv/', 'app'), '/srv/app'],
    ['a sibling with more letters is not below', () => isAtOrBelow('/srv/app2/x', '/srv/app'), false],
    ['below at a segment boundary', () => isAtOrBelow('/srv/app/x', '/srv/app/'), true],
    ['everything is below /', () => isAtOrBelow('/a', '/'), true],
    ['ancestors outermost first', () => ancestors('/a/b/c.txt'), ['/', '/a', '/a/b']],
  ])('%s', (_name, run, expected) => {
    expect(run()).toEqual(expected);
  });
});

describe('sftpStore', () => {
  it('init keeps an existing state', () => {
    const store = fresh();
    store.addRoot(S, '/srv');
    store.init(S, '/elsewhere');
    expect(store.get(S)?.roots).toEqual(['/home/ann', '/srv']);
  });

  it('a new file takes the place of the unpinned one; pinned ones stay', () => {
    const store = fresh();
    store.openPreview(S, '/a', false);
    store.openPreview(S, '/b', false);
    expect(paths(store)).toEqual(['/b']);
    store.openPreview(S, '/c', true);
    expect(paths(store)).toEqual(['/c']);
    store.openPreview(S, '/d', false);
    store.openPreview(S, '/e', false);
    expect(paths(store)).toEqual(['/c', '/e']);
  });

  it('a fourth file replaces the first clean one of three pinned; with three dirty it becomes a fourth', () => {
    const store = fresh();
    for (const p of ['/a', '/b', '/c']) store.openPreview(S, p, true);
    store.markDirty(S, '/a', true);
    store.openPreview(S, '/d', true);
    expect(paths(store)).toEqual(['/a', '/d', '/c']);
    for (const p of ['/d', '/c']) store.markDirty(S, p, true);
    store.openPreview(S, '/e', true);
    expect(paths(store)).toEqual(['/a', '/d', '/c', '/e']);
    expect(front(store)).toBe('/e');
    expect(store.get(S)?.selectedPath).toBe('/e');
  });

  it('opening an open file brings it to front, pins it if asked (never unpins) and takes the new position', () => {
    const store = fresh();
    store.openPreview(S, '/a', true, '-rw-r--r--', { line: 3, column: 2 });
    store.openPreview(S, '/b', true);
    store.openPreview(S, '/a', false, '', { line: 40 });
    const a = store.get(S)?.openPreviews[0];
    expect(front(store)).toBe('/a');
    expect(a).toMatchObject({ pinned: true, line: 40, mode: '-rw-r--r--' });
    expect(a?.column).toBeUndefined();
  });

  it('closing the last file while in front brings the new last one to front; the selection follows', () => {
    const store = fresh();
    for (const p of ['/a', '/b', '/c']) store.openPreview(S, p, true);
    store.closePreview(S, '/c');
    expect(front(store)).toBe('/b');
    expect(store.get(S)?.selectedPath).toBe('/b');
    store.closePreview(S, '/a');
    store.closePreview(S, '/b');
    expect(store.get(S)).toMatchObject({ activePreviewIndex: 0, selectedPath: null, openPreviews: [] });
  });

  it('closing below a deleted directory leaves a sibling named like it alone', () => {
    const store = fresh();
    for (const p of ['/srv/app/x.txt', '/srv/app2/y.txt']) store.openPreview(S, p, true);
    store.closePreviewsBelow(S, '/srv/app');
    expect(paths(store)).toEqual(['/srv/app2/y.txt']);
  });

  it('marking dirty pins; content clears loading', () => {
    const store = fresh();
    store.openPreview(S, '/a', false);
    store.markDirty(S, '/a', true);
    expect(store.get(S)?.openPreviews[0]).toMatchObject({ dirty: true, pinned: true, loading: true });
    store.setPreviewContent(S, '/a', { path: '/a', content: 'x' } as FileContent);
    expect(store.get(S)?.openPreviews[0]?.loading).toBe(false);
    expect(store.dirtyPaths()).toEqual(['/a']);
  });

  it.each<[string, string, string]>([
    ['the active root goes: the first remaining one', '/home/ann', '/srv'],
    ['another root goes: the active one stays', '/srv', '/home/ann'],
  ])('removing roots: %s', (_name, removed, active) => {
    const store = fresh();
    store.addRoot(S, '/srv');
    store.addRoot(S, '/srv');
    store.expandPathsTo(S, '/home/ann/a/b.txt');
    store.removeRoot(S, removed);
    expect(store.get(S)?.activeRoot).toBe(active);
    expect(store.get(S)?.roots).toEqual(['/home/ann', '/srv'].filter((r) => r !== removed));
  });

  it('removing the last root falls back to the home', () => {
    const store = fresh();
    store.addRoot(S, '/srv');
    store.setActiveRoot(S, '/srv');
    store.removeRoot(S, '/home/ann');
    store.removeRoot(S, '/srv');
    expect(store.get(S)?.activeRoot).toBe('/home/ann');
  });

  it('expandPathsTo opens the ancestors only; setActiveRoot clears expansion and selection', () => {
    const store = fresh();
    store.expandPathsTo(S, '/home/ann/src/main.go');
    expect([...(store.get(S)?.expandedPaths ?? [])]).toEqual(['/', '/home', '/home/ann', '/home/ann/src']);
    store.setSelectedPath(S, '/x');
    store.setActiveRoot(S, '/srv');
    expect(store.get(S)?.expandedPaths.size).toBe(0);
    expect(store.get(S)?.selectedPath).toBeNull();
  });

  it('a reload rebuilds one path only', () => {
    const store = fresh();
    store.reloadPreview(S, '/a');
    store.reloadPreview(S, '/a');
    expect(store.get(S)?.reloads).toEqual({ '/a': 2 });
  });
});

import { describe, expect, it } from 'vitest';
import type { ArchiveEntry } from '../bridge/models';
import { archiveIndent, archiveRow, archiveSize, archiveTotal, filterArchive } from './archiveRows';

const entry = (name: string, size = 0, isDir = name.endsWith('/')): ArchiveEntry => ({ name, size, isDir, modTime: '', mode: '-rw-r--r--' });

describe('archive rows', () => {
  it.each([
    ['top.txt', 0, 'top.txt'],
    ['dir/', 0, 'dir'],
    ['dir/sub/', 1, 'sub'],
    ['dir/sub/file.c', 2, 'file.c'],
  ])('%s is at depth %d named %s', (name, depth, label) => {
    expect(archiveRow(entry(name))).toMatchObject({ depth, label });
  });

  it('the filter matches the full name in any case', () => {
    const rows = ['src/', 'src/Main.c', 'docs/readme.md'].map((n) => archiveRow(entry(n)));
    expect(filterArchive(rows, 'MAIN').map((r) => r.entry.name)).toEqual(['src/Main.c']);
    expect(filterArchive(rows, '  ')).toHaveLength(3);
  });

  it('the total counts files only', () => expect(archiveTotal([entry('a/', 4096, true), entry('a/b', 10), entry('c', 5)])).toBe(15));

  it.each([
    [0, '—'],
    [500, '500 B'],
    [2048, '2.0 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
  ])('size %d → %s', (n, s) => expect(archiveSize(n)).toBe(s));

  it.each([
    [0, false, 6],
    [2, false, 34],
    [2, true, 0],
  ])('depth %d filtering %s → %d px', (d, f, px) => expect(archiveIndent(d, f)).toBe(px));
});

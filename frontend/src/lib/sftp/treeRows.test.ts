import { describe, expect, it } from 'vitest';
import type { FileEntry } from '../bridge/models';
import { RemoteFiles } from './fixtures/remoteFiles';
import { displayName } from './remoteNames';
import { ROW_HEIGHT, sortEntries, treeRows, visibleRange, type TreeRow, type TreeView } from './treeRows';

function view(fs: RemoteFiles, more: Partial<TreeView> = {}): TreeView {
  const listings = new Map<string, FileEntry[]>([...fs.dirs.keys()].map((d) => [d, fs.list(d)]));
  return { root: '/srv', listingOf: (d) => listings.get(d), expanded: new Set(), isListing: () => false, showHidden: false, ...more };
}

const describeRow = (row: TreeRow) =>
  row.kind === 'entry' ? `${'  '.repeat(row.depth)}${row.entry.name}${row.entry.isDir ? '/' : ''}` : `${'  '.repeat(row.depth)}[${row.kind}]`;

describe('sortEntries', () => {
  it('lists directories first, each group by name, and leaves dot entries out unless shown', () => {
    const fs = new RemoteFiles(['/srv/b.txt', '/srv/Zeta/', '/srv/alpha/', '/srv/A.txt', '/srv/.env', '/srv/.git/']);
    expect(sortEntries(fs.list('/srv'), false).map((e) => e.name)).toEqual(['alpha', 'Zeta', 'A.txt', 'b.txt']);
    expect(sortEntries(fs.list('/srv'), true).map((e) => e.name)).toEqual(['.git', 'alpha', 'Zeta', '.env', 'A.txt', 'b.txt']);
  });
});

describe('treeRows', () => {
  const fs = new RemoteFiles(['/srv/app/', '/srv/app/main.go', '/srv/empty/', '/srv/loading/', '/srv/z.txt']);

  it.each<[string, Partial<TreeView>, string[]]>([
    ['collapsed folders show no children', {}, ['app/', 'empty/', 'loading/', 'z.txt']],
    [
      'an open folder lists its entries below it; an open empty one says so unless it is being listed',
      { expanded: new Set(['/srv/app', '/srv/empty', '/srv/loading', '/srv/gone']), isListing: (d) => d === '/srv/loading' },
      ['app/', '  main.go', 'empty/', '  [empty]', 'loading/', 'z.txt'],
    ],
    [
      'the new-entry row goes at the end of its folder, with its error line below',
      { expanded: new Set(['/srv/app']), newEntry: { dir: '/srv/app', type: 'file', hasError: true } },
      ['app/', '  main.go', '  [new]', '  [newError]', 'empty/', 'loading/', 'z.txt'],
    ],
    [
      'a new entry in an empty folder replaces the empty line',
      { expanded: new Set(['/srv/empty']), newEntry: { dir: '/srv/empty', type: 'folder', hasError: false } },
      ['app/', 'empty/', '  [new]', 'loading/', 'z.txt'],
    ],
  ])('%s', (_name, more, expected) => {
    expect(treeRows(view(fs, more)).map(describeRow)).toEqual(expected);
  });

  it('an empty root says so once listed, and shows nothing before', () => {
    const empty = new RemoteFiles(['/srv/']);
    expect(treeRows(view(empty)).map(describeRow)).toEqual(['[empty]']);
    expect(treeRows(view(empty, { listingOf: () => undefined }))).toEqual([]);
  });
});

describe('visibleRange', () => {
  it.each<[string, number, number, number, { first: number; last: number }]>([
    ['top of a long list', 10_000, 0, 220, { first: 0, last: 15 }],
    ['scrolled into the middle', 10_000, 100 * ROW_HEIGHT, 220, { first: 95, last: 115 }],
    ['the end of the list', 10_000, 9_995 * ROW_HEIGHT, 220, { first: 9_990, last: 10_000 }],
    ['a short list', 3, 0, 800, { first: 0, last: 3 }],
  ])('%s', (_name, count, top, viewport, expected) => {
    expect(visibleRange(count, top, viewport, 5)).toEqual(expected);
  });
});

describe('displayName', () => {
  it('shows bytes that are not UTF-8 (carried as U+10FF80..U+10FFFF) as U+FFFD, and leaves other text alone', () => {
    expect(displayName('caf\u{10FFC3}\u{10FFA9}.txt')).toBe('caf\uFFFD\uFFFD.txt');
    expect(displayName('naïve 😀 \u{10FF7F}')).toBe('naïve 😀 \u{10FF7F}');
  });
});

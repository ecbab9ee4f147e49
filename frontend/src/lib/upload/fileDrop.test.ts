import { describe, expect, it } from 'vitest';
import { translate } from '../../i18n';
import type { UploadEntry } from '../bridge/models';
import { baseName, confirmationDetails, confirmationMessage, dropConfirmation, dropTargetOf, mergePlans, readDroppedFiles, type PlanOf } from './fileDrop';

const t = (key: string, values?: Readonly<Record<string, string | number>>) => translate('en', key, values);

function entry(localPath: string, size = 1): UploadEntry {
  return { localPath, remotePath: `/srv/${baseName(localPath)}`, size, exists: false };
}

describe('dropTargetOf', () => {
  it.each([
    ['a terminal with its tab', { 'data-drop-kind': 'terminal', 'data-drop-tab': 't1' }, { kind: 'terminal', tabId: 't1' }],
    ['a terminal without a tab', { 'data-drop-kind': 'terminal', 'data-drop-tab': '' }, null],
    ['a tree row', { 'data-drop-kind': 'files', 'data-drop-ssh': 's1', 'data-drop-dir': '/srv' }, { kind: 'files', sessionId: 's1', dir: '/srv' }],
    ['a tree row without a session', { 'data-drop-kind': 'files', 'data-drop-dir': '/srv' }, null],
    ['a tree row without a directory', { 'data-drop-kind': 'files', 'data-drop-ssh': 's1' }, null],
    ['an unknown kind', { 'data-drop-kind': 'pane', 'data-drop-tab': 't1' }, null],
    ['an element that is no target', { id: 'x', 'data-drop-tab': 't1' }, null],
  ])('%s', (_, attributes, expected) => {
    expect(dropTargetOf(attributes)).toEqual(expected);
  });
});

describe('readDroppedFiles', () => {
  it('takes the shell event as sent and refuses what is not one', () => {
    const data = { paths: ['/home/u/a.txt'], targetId: 'x', targetClass: ['row'], attributes: { 'data-drop-kind': 'files', n: 3 } };
    expect(readDroppedFiles(data)).toEqual({ paths: ['/home/u/a.txt'], targetId: 'x', targetClass: ['row'], attributes: { 'data-drop-kind': 'files' } });
    expect(readDroppedFiles({ paths: 'a' })).toBeNull();
    expect(readDroppedFiles(null)).toBeNull();
  });
});

describe('baseName', () => {
  it.each([
    ['/home/u/report.pdf', 'report.pdf'],
    ['C:\\Users\\u\\report.pdf', 'report.pdf'],
    ['/home/u/photos/', 'photos'],
    ['plain.txt', 'plain.txt'],
    ['photos/2024/a.jpg', 'a.jpg'],
  ])('%s → %s', (path, name) => expect(baseName(path)).toBe(name));
});

describe('mergePlans', () => {
  it('joins the plans of several paths, creating a shared directory once', () => {
    const a: PlanOf = { dirs: ['/srv/x', '/srv/x/y'], files: [entry('/l/x/y/1', 5)], skipped: [], totalBytes: 5 };
    const b: PlanOf = { dirs: ['/srv/x'], files: [entry('/l/2', 7)], skipped: [{ localPath: '/l/link', reason: 'symlink' }], totalBytes: 7 };
    expect(mergePlans([a, b])).toEqual({
      dirs: ['/srv/x', '/srv/x/y'],
      files: [a.files[0], b.files[0]],
      skipped: b.skipped,
      totalBytes: 12,
    });
  });
});

describe('the drop confirmation', () => {
  const plan = (n: number, skipped = 0): PlanOf => ({
    dirs: [],
    files: Array.from({ length: n }, (_, i) => entry(`/home/u/f${i + 1}.txt`)),
    skipped: Array.from({ length: skipped }, (_, i) => ({ localPath: `/home/u/s${i}`, reason: 'unreadable' })),
    totalBytes: n,
  });

  it('lists eight of nine names, then says one more', () => {
    const c = dropConfirmation({ kind: 'files', sessionId: 's', dir: '/srv' }, plan(9));
    expect(confirmationDetails(c, t)).toEqual(['f1.txt', 'f2.txt', 'f3.txt', 'f4.txt', 'f5.txt', 'f6.txt', 'f7.txt', 'f8.txt', '…and 1 more']);
  });

  it('counts the skipped entries after the names', () => {
    const c = dropConfirmation({ kind: 'files', sessionId: 's', dir: '/srv' }, plan(2, 3));
    expect(confirmationDetails(c, t)).toEqual(['f1.txt', 'f2.txt', '3 skipped (unreadable, or a link)']);
  });

  it.each([
    ['terminal', "Copy 2 file(s) into this shell's working directory: /home/u"],
    ['files', 'Copy 2 file(s) into this directory: /home/u'],
  ] as const)('names the destination of a drop on a %s', (kind, message) => {
    const c = dropConfirmation({ kind, sessionId: 's', dir: '/home/u' }, plan(2));
    expect(confirmationMessage(c, t)).toBe(message);
  });
});

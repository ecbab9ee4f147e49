import { describe, expect, it } from 'vitest';
import { MAX_DEPTH, readDropped, treeOfFiles, type DroppedItem } from './droppedEntries';

type Fake = Record<string, unknown>;

function fileEntry(fullPath: string, content: string | Error): Fake {
  return {
    isFile: true,
    isDirectory: false,
    name: fullPath.slice(fullPath.lastIndexOf('/') + 1),
    fullPath,
    file: (ok: (f: File) => void, fail: (e: Error) => void) => (content instanceof Error ? fail(content) : ok(new File([content], 'x'))),
  };
}

/** A directory whose reader hands its children over two at a time, as browsers do in batches. */
function dirEntry(fullPath: string, children: Fake[] | Error): Fake {
  return {
    isFile: false,
    isDirectory: true,
    name: fullPath.slice(fullPath.lastIndexOf('/') + 1),
    fullPath,
    createReader: () => {
      let at = 0;
      return {
        readEntries: (ok: (batch: Fake[]) => void, fail: (e: Error) => void) => {
          if (children instanceof Error) return fail(children);
          ok(children.slice(at, at + 2));
          at += 2;
        },
      };
    },
  };
}

const item = (entry: Fake | null, file: File | null = null): DroppedItem => ({ entry: entry as unknown as FileSystemEntry | null, file });

describe('readDropped', () => {
  it('reads a nested folder, batch after batch, into relative paths', async () => {
    const photos = dirEntry('/photos', [
      fileEntry('/photos/a.jpg', 'aa'),
      dirEntry('/photos/2024', [fileEntry('/photos/2024/b.jpg', 'bbb')]),
      dirEntry('/photos/empty', []),
      fileEntry('/photos/c.jpg', 'c'),
      fileEntry('/photos/d.jpg', 'dddd'),
    ]);
    const tree = await readDropped([item(photos), item(fileEntry('/notes.txt', 'n'))]);
    expect(tree.dirs).toEqual(['photos', 'photos/2024', 'photos/empty']);
    expect(tree.files.map((f) => [f.relPath, f.blob.size])).toEqual([
      ['photos/a.jpg', 2],
      ['photos/2024/b.jpg', 3],
      ['photos/c.jpg', 1],
      ['photos/d.jpg', 4],
      ['notes.txt', 1],
    ]);
    expect(tree.skipped).toEqual([]);
  });

  it('what cannot be read is skipped, the rest is kept', async () => {
    const special = { isFile: false, isDirectory: false, name: 'fifo', fullPath: '/fifo' };
    const tree = await readDropped([
      item(fileEntry('/locked.txt', new Error('NotReadableError'))),
      item(dirEntry('/private', new Error('SecurityError'))),
      item(special),
      item(fileEntry('/ok.txt', 'ok')),
    ]);
    expect(tree.files.map((f) => f.relPath)).toEqual(['ok.txt']);
    expect(tree.skipped).toEqual([
      { localPath: 'locked.txt', reason: 'unreadable', detail: 'NotReadableError' },
      { localPath: 'private', reason: 'unreadable', detail: 'SecurityError' },
      { localPath: 'fifo', reason: 'special' },
    ]);
  });

  it('a folder nested without end (a link loop) stops at the depth limit', async () => {
    const loop: Fake = dirEntry('/loop', []);
    loop['createReader'] = () => {
      let given = false;
      return {
        readEntries: (ok: (b: Fake[]) => void) => {
          ok(given ? [] : [loop]);
          given = true;
        },
      };
    };
    const tree = await readDropped([item(loop)]);
    expect(tree.dirs).toHaveLength(MAX_DEPTH);
    expect(tree.skipped).toEqual([{ localPath: 'loop', reason: 'unreadable', detail: 'nested too deep' }]);
  });

  it('an item the browser offers no entry for is taken as a file', async () => {
    const tree = await readDropped([item(null, new File(['xyz'], 'plain.txt'))]);
    expect(tree.files.map((f) => [f.relPath, f.blob.size])).toEqual([['plain.txt', 3]]);
  });
});

describe('treeOfFiles', () => {
  it('keeps a folder pick’s paths below the chosen folder, and plain picks by name', () => {
    const inFolder = new File(['a'], 'a.txt');
    Object.defineProperty(inFolder, 'webkitRelativePath', { value: 'project/src/a.txt' });
    const plain = new File(['b'], 'b.txt');
    expect(treeOfFiles([inFolder, plain]).files.map((f) => f.relPath)).toEqual(['project/src/a.txt', 'b.txt']);
  });
});

// Reading what the browser hands over on a drop or from a file picker:
// files and whole folders, as paths relative to what was dropped.

import type { SkippedEntry } from '../bridge/models';
import type { DroppedTree, LocalFile } from './browserPlan';

/**
 * One dropped item, taken while the drop event lasts (the browser empties
 * the data transfer afterwards): its file-system entry when the browser
 * offers one, else the plain file.
 */
export interface DroppedItem {
  entry: FileSystemEntry | null;
  file: File | null;
}

/** Folders nested deeper than this are not read (a link loop would never end). */
export const MAX_DEPTH = 64;

/** The dropped files of a data transfer; must run inside the drop event. */
export function itemsOf(data: DataTransfer | null | undefined): DroppedItem[] {
  if (!data) return [];
  const items = data.items ? [...data.items].filter((i) => i.kind === 'file') : [];
  if (items.length > 0) {
    return items.map((item) => ({
      entry: typeof item.webkitGetAsEntry === 'function' ? item.webkitGetAsEntry() : null,
      file: item.getAsFile(),
    }));
  }
  return [...(data.files ?? [])].map((file) => ({ entry: null, file }));
}

function relativeOf(entry: FileSystemEntry): string {
  return (entry.fullPath || entry.name).replace(/^\/+/, '');
}

function fileOf(entry: FileSystemFileEntry): Promise<File> {
  return new Promise((resolve, reject) => entry.file(resolve, reject));
}

function batchOf(reader: FileSystemDirectoryReader): Promise<FileSystemEntry[]> {
  return new Promise((resolve, reject) => reader.readEntries(resolve, reject));
}

function isFileEntry(entry: FileSystemEntry): entry is FileSystemFileEntry {
  return entry.isFile;
}

function isDirectoryEntry(entry: FileSystemEntry): entry is FileSystemDirectoryEntry {
  return entry.isDirectory;
}

/** Reads the dropped items, folders recursively; what cannot be read is skipped. */
export async function readDropped(items: readonly DroppedItem[]): Promise<DroppedTree> {
  const tree: DroppedTree = { dirs: [], files: [], skipped: [] };
  const skip = (localPath: string, reason: string, detail?: unknown) => {
    const entry: SkippedEntry = { localPath, reason };
    if (detail !== undefined) entry.detail = detail instanceof Error ? detail.message : String(detail);
    tree.skipped.push(entry);
  };

  const visit = async (entry: FileSystemEntry, level: number): Promise<void> => {
    const rel = relativeOf(entry);
    if (isFileEntry(entry)) {
      try {
        tree.files.push({ relPath: rel, blob: await fileOf(entry) });
      } catch (e) {
        skip(rel, 'unreadable', e);
      }
      return;
    }
    if (!isDirectoryEntry(entry)) {
      skip(rel, 'special');
      return;
    }
    if (level >= MAX_DEPTH) {
      skip(rel, 'unreadable', 'nested too deep');
      return;
    }
    tree.dirs.push(rel);
    const reader = entry.createReader();
    // Each call hands over the next batch; an empty one ends the listing.
    for (;;) {
      let batch: FileSystemEntry[];
      try {
        batch = await batchOf(reader);
      } catch (e) {
        skip(rel, 'unreadable', e);
        return;
      }
      if (batch.length === 0) return;
      for (const child of batch) await visit(child, level + 1);
    }
  };

  for (const item of items) {
    if (item.entry) await visit(item.entry, 0);
    else if (item.file) tree.files.push({ relPath: item.file.name, blob: item.file });
  }
  return tree;
}

/**
 * The files of a picker: a folder pick carries each file's path below the
 * chosen folder (`webkitRelativePath`), a plain pick only names.
 */
export function treeOfFiles(files: Iterable<File>): DroppedTree {
  const picked: LocalFile[] = [];
  for (const file of files) {
    const rel = (file.webkitRelativePath || file.name).replace(/^\/+/, '');
    picked.push({ relPath: rel, blob: file });
  }
  return { dirs: [], files: picked, skipped: [] };
}

// The upload plan of files the browser handed over (no local paths): the
// folder structure under the destination, each file's remote path and
// whether something is already there. Remote listings come from the caller.

import type { FileEntry, SkippedEntry, UploadEntry } from '../bridge/models';
import type { PlanOf } from './fileDrop';

/** A dropped or picked file, by its path relative to what was dropped ("photos/a.jpg"). */
export interface LocalFile {
  relPath: string;
  blob: Blob;
}

/** What was read out of a drop or a picker. */
export interface DroppedTree {
  /** Relative directories, empty ones included. */
  dirs: string[];
  files: LocalFile[];
  /** Entries that could not be read; `localPath` is relative. */
  skipped: SkippedEntry[];
}

/** A planned file together with the bytes to send. */
export interface BrowserEntry extends UploadEntry {
  blob: Blob;
}

export interface RemoteLookup {
  list(dir: string): Promise<FileEntry[]>;
  stat(path: string): Promise<FileEntry>;
}

/** A remote path under a directory ("/" + "a/b" is "/a/b"). */
export function remoteJoin(dir: string, rel: string): string {
  const base = dir.replace(/\/+$/, '');
  return `${base}/${rel.replace(/^\/+/, '')}`;
}

function parentRel(rel: string): string {
  const cut = rel.lastIndexOf('/');
  return cut < 0 ? '' : rel.slice(0, cut);
}

function nameOf(rel: string): string {
  return rel.slice(rel.lastIndexOf('/') + 1);
}

function depth(rel: string): number {
  return rel.split('/').length;
}

/** Every relative directory the files need, parents before children, in order of appearance. */
export function relativeDirs(tree: Pick<DroppedTree, 'dirs' | 'files'>): string[] {
  const seen = new Set<string>();
  const order: string[] = [];
  const add = (rel: string) => {
    for (let d = rel; d !== '' && !seen.has(d); d = parentRel(d)) {
      seen.add(d);
      order.push(d);
    }
  };
  for (const d of tree.dirs) add(d);
  for (const f of tree.files) add(parentRel(f.relPath));
  // Stable: equal depths keep their order.
  return order.map((d, i) => ({ d, i })).sort((a, b) => depth(a.d) - depth(b.d) || a.i - b.i).map((x) => x.d);
}

/** What is known about a remote directory's contents: names → is a directory. */
type Listing = Map<string, boolean> | 'absent' | 'unknown';

/**
 * Plans `tree` into `dest`. Directories that are already there are listed to
 * learn which files exist; what cannot be listed is asked about file by file.
 */
export async function planBrowserUpload(tree: DroppedTree, dest: string, remote: RemoteLookup): Promise<PlanOf<BrowserEntry>> {
  const listOf = async (path: string): Promise<Listing> => {
    try {
      return new Map((await remote.list(path)).map((e) => [e.name, e.isDir]));
    } catch {
      return 'unknown';
    }
  };

  const listings = new Map<string, Listing>([['', await listOf(dest)]]);
  const dirs: string[] = [];
  for (const rel of relativeDirs(tree)) {
    const parent = listings.get(parentRel(rel)) ?? 'unknown';
    const path = remoteJoin(dest, rel);
    if (parent === 'absent') {
      dirs.push(path);
      listings.set(rel, 'absent');
    } else if (parent === 'unknown') {
      const listing = await listOf(path);
      if (listing === 'unknown') dirs.push(path);
      listings.set(rel, listing);
    } else if (parent.get(nameOf(rel)) === true) {
      listings.set(rel, await listOf(path));
    } else {
      // Missing, or a file in the way: the run's mkdir says which.
      dirs.push(path);
      listings.set(rel, 'absent');
    }
  }

  const files: BrowserEntry[] = [];
  let totalBytes = 0;
  for (const f of tree.files) {
    const remotePath = remoteJoin(dest, f.relPath);
    const listing = listings.get(parentRel(f.relPath)) ?? 'unknown';
    let exists: boolean;
    if (listing === 'absent') exists = false;
    else if (listing === 'unknown') exists = await remote.stat(remotePath).then(() => true, () => false);
    else exists = listing.has(nameOf(f.relPath));
    files.push({ localPath: f.relPath, remotePath, size: f.blob.size, exists, blob: f.blob });
    totalBytes += f.blob.size;
  }
  return { dirs, files, skipped: [...tree.skipped], totalBytes };
}

// Refreshing a directory of the tree together with the open folders below it.
// Parents are listed before their children, one listing at a time; an open
// folder that vanished on the server is collapsed instead of showing an error.

import type { FileEntry } from '../bridge/models';
import { baseName, isAtOrBelow, parentDir, trimSlashes } from './remotePaths';

/** What the refresh needs of the tree and the backend. */
export interface RefreshOps {
  /** Forgets the backend's cached listings of `dir` and below (may fail; the refresh goes on). */
  forget(dir: string): Promise<void>;
  /** Lists a directory into the tree; null when the listing failed. */
  list(dir: string): Promise<readonly FileEntry[] | null>;
  /** The directories the tree holds listings of. */
  cachedDirs(): Iterable<string>;
  drop(dir: string): void;
  collapse(dirs: readonly string[]): void;
}

function depth(path: string): number {
  return trimSlashes(path).split('/').filter((s) => s !== '').length;
}

/**
 * The directory, then every expanded directory below it (at a path-segment
 * boundary, trailing slashes ignored), shallowest first, ties by name.
 */
export function refreshOrder(dir: string, expanded: Iterable<string>): string[] {
  const top = trimSlashes(dir);
  const seen = new Set([top]);
  const below: string[] = [];
  for (const path of expanded) {
    const key = trimSlashes(path);
    if (seen.has(key) || !isAtOrBelow(key, top)) continue;
    seen.add(key);
    below.push(path);
  }
  below.sort((a, b) => depth(a) - depth(b) || (trimSlashes(a) < trimSlashes(b) ? -1 : trimSlashes(a) > trimSlashes(b) ? 1 : 0));
  return [dir, ...below];
}

function holdsDir(listing: readonly FileEntry[] | null | undefined, child: string): boolean {
  const name = baseName(child);
  return !!listing && listing.some((e) => e.isDir && e.name === name);
}

/**
 * Refreshes `dir` and the expanded directories below it. Cached listings
 * below `dir` that will not be fetched again (collapsed folders) are dropped
 * first; the others stay on screen until replaced. A folder whose parent is
 * gone, failed to list, or no longer lists it as a directory is gone: its
 * listing is dropped and it is collapsed. Returns the folders found gone.
 */
export async function refreshDirectory(dir: string, expanded: Iterable<string>, ops: RefreshOps): Promise<string[]> {
  try {
    await ops.forget(dir);
  } catch {
    // The listings may then come from the backend's cache.
  }
  const order = refreshOrder(dir, expanded);
  const keep = new Set(order.map(trimSlashes));
  for (const cached of [...ops.cachedDirs()]) {
    if (isAtOrBelow(cached, dir) && !keep.has(trimSlashes(cached))) ops.drop(cached);
  }
  const fresh = new Map<string, readonly FileEntry[] | null>();
  const gone: string[] = [];
  const goneKeys = new Set<string>();
  for (const [i, path] of order.entries()) {
    const key = trimSlashes(path);
    if (i > 0) {
      const parent = trimSlashes(parentDir(path));
      if (goneKeys.has(parent) || (fresh.has(parent) && !holdsDir(fresh.get(parent), path))) {
        goneKeys.add(key);
        gone.push(path);
        ops.drop(path);
        ops.collapse([path]);
        continue;
      }
    }
    fresh.set(key, await ops.list(path));
  }
  return gone;
}

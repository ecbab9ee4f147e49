// The tree as a flat list of fixed-height rows: what is listed under the
// active root, with the open folders' entries below them. The view draws only
// the rows in sight, so a folder of many thousand entries stays smooth.

import type { FileEntry } from '../bridge/models';

/** Height of every row, in px. */
export const ROW_HEIGHT = 22;
/** Indent of the first level and per level below it, in px. */
export const ROW_INDENT = 8;
export const LEVEL_INDENT = 16;

export type NewEntryKind = 'file' | 'folder';

export type TreeRow =
  | { kind: 'entry'; entry: FileEntry; depth: number; expanded: boolean }
  /** An open folder with nothing (shown) in it. */
  | { kind: 'empty'; dir: string; depth: number }
  /** The inline field of a new file or folder, and the line of its error. */
  | { kind: 'new'; dir: string; depth: number; type: NewEntryKind }
  | { kind: 'newError'; dir: string; depth: number };

export interface TreeView {
  root: string;
  listingOf(dir: string): readonly FileEntry[] | undefined;
  expanded: ReadonlySet<string>;
  isListing(dir: string): boolean;
  showHidden: boolean;
  /** The inline new-entry row, when one is open. */
  newEntry?: { dir: string; type: NewEntryKind; hasError: boolean } | null;
}

export function rowIndent(depth: number): number {
  return ROW_INDENT + LEVEL_INDENT * depth;
}

const collator = new Intl.Collator();
const sortedCache = new WeakMap<readonly FileEntry[], { showHidden: boolean; rows: FileEntry[] }>();

/** Dot entries only when shown; directories first, each group by name, locale-aware. */
export function sortEntries(entries: readonly FileEntry[], showHidden: boolean): FileEntry[] {
  const cached = sortedCache.get(entries);
  if (cached && cached.showHidden === showHidden) return cached.rows;
  const rows = entries
    .filter((e) => showHidden || !e.name.startsWith('.'))
    .sort((a, b) => (a.isDir === b.isDir ? collator.compare(a.name, b.name) : a.isDir ? -1 : 1));
  sortedCache.set(entries, { showHidden, rows });
  return rows;
}

/** The rows of the tree, top to bottom. */
export function treeRows(view: TreeView): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (dir: string, depth: number) => {
    const listing = view.listingOf(dir);
    const shown = listing ? sortEntries(listing, view.showHidden) : [];
    for (const entry of shown) {
      const expanded = entry.isDir && view.expanded.has(entry.path);
      rows.push({ kind: 'entry', entry, depth, expanded });
      if (expanded) walk(entry.path, depth + 1);
    }
    const adding = view.newEntry && view.newEntry.dir === dir ? view.newEntry : null;
    if (adding) {
      rows.push({ kind: 'new', dir, depth, type: adding.type });
      if (adding.hasError) rows.push({ kind: 'newError', dir, depth });
    } else if ((depth > 0 || listing !== undefined) && shown.length === 0 && !view.isListing(dir)) {
      rows.push({ kind: 'empty', dir, depth });
    }
  };
  walk(view.root, 0);
  return rows;
}

/** The slice of rows to draw for a scroll position: those in view and `margin` more on each side. */
export function visibleRange(count: number, scrollTop: number, viewport: number, margin: number): { first: number; last: number } {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - margin);
  const last = Math.min(count, Math.ceil((scrollTop + viewport) / ROW_HEIGHT) + margin);
  return { first, last: Math.max(first, last) };
}

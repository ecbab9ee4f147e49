// The rows of an archive's table of contents: depth and display name of each
// entry, the filter, and the sizes. Pure.

import type { ArchiveEntry } from '../bridge/models';

export interface ArchiveRow {
  entry: ArchiveEntry;
  depth: number;
  /** The last segment of the name. */
  label: string;
}

/** Depth: the "/" separators in the name, a trailing one not counted. */
export function archiveRow(entry: ArchiveEntry): ArchiveRow {
  const name = entry.name.endsWith('/') ? entry.name.slice(0, -1) : entry.name;
  const parts = name.split('/');
  return { entry, depth: parts.length - 1, label: parts[parts.length - 1] ?? name };
}

/** Entries whose full name contains the text, in any letter case (all for an empty filter). */
export function filterArchive(rows: readonly ArchiveRow[], filter: string): ArchiveRow[] {
  const needle = filter.trim().toLowerCase();
  return needle === '' ? [...rows] : rows.filter((r) => r.entry.name.toLowerCase().includes(needle));
}

/** The total size of the files. */
export function archiveTotal(entries: readonly ArchiveEntry[]): number {
  return entries.reduce((sum, e) => sum + (e.isDir ? 0 : e.size), 0);
}

/** "—" for nothing, else B, KB, MB with one decimal. */
export function archiveSize(bytes: number): string {
  if (bytes <= 0) return '—';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** Indentation of a name: 14 px per level and 6 px, none while filtering. */
export function archiveIndent(depth: number, filtering: boolean): number {
  return filtering ? 0 : depth * 14 + 6;
}

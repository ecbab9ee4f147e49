// Transfers elsewhere ("sftp:dir:changed") name the directories they
// changed; a tree refreshes only those it shows, a little apart.

import type { Timers } from '../connection/timers';
import { trimSlashes } from './remotePaths';

/** Pause between the refreshes of one event. */
export const DIR_CHANGE_GAP_MS = 60;

export interface DirsChanged {
  hostId: number;
  dirs: string[];
}

/** The event's data, or null when it is not shaped like one. */
export function parseDirsChanged(data: unknown): DirsChanged | null {
  if (typeof data !== 'object' || data === null) return null;
  const { hostId, dirs } = data as Record<string, unknown>;
  if (typeof hostId !== 'number' || !Array.isArray(dirs)) return null;
  return { hostId, dirs: dirs.filter((d): d is string => typeof d === 'string' && d !== '') };
}

/**
 * The changed directories the tree shows (the active root and the expanded
 * ones; trailing slashes ignored), each once, in the event's order, written
 * as the tree writes them.
 */
export function dirsOnScreen(changed: readonly string[], activeRoot: string, expanded: Iterable<string>): string[] {
  const shown = new Map<string, string>([[trimSlashes(activeRoot), activeRoot]]);
  for (const path of expanded) if (!shown.has(trimSlashes(path))) shown.set(trimSlashes(path), path);
  const out: string[] = [];
  const taken = new Set<string>();
  for (const dir of changed) {
    const key = trimSlashes(dir);
    const own = shown.get(key);
    if (own === undefined || taken.has(key)) continue;
    taken.add(key);
    out.push(own);
  }
  return out;
}

/** Runs `run` for each item, the first at once and the others `gap` ms apart; returns a cancel. */
export function staggered<T>(items: readonly T[], run: (item: T, index: number) => void, timers: Timers, gap = DIR_CHANGE_GAP_MS): () => void {
  const handles: unknown[] = [];
  items.forEach((item, i) => {
    if (i === 0) run(item, i);
    else handles.push(timers.setTimeout(() => run(item, i), i * gap));
  });
  return () => {
    for (const h of handles) timers.clearTimeout(h);
  };
}

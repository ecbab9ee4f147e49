// Labels of protected sessions as older versions kept them: in the page's
// local storage, keyed by host id and tab UUID. The label now lives on the
// tmux session itself; these entries are only read, and moved onto the
// session when it is listed without a label of its own.

import { App } from '../bridge/generated';
import type { TmuxSessionInfo } from '../bridge/models';

export const LABELS_KEY = 'korvane.tmuxLabels';

type LabelMap = Record<string, string>;

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function entryKey(hostId: number, uuid: string): string {
  return `${hostId}:${uuid}`;
}

/** The stored map; anything unreadable counts as empty, non-text values are skipped. */
function readMap(): LabelMap {
  let parsed: unknown;
  try {
    const raw = storage()?.getItem(LABELS_KEY);
    if (!raw) return {};
    parsed = JSON.parse(raw);
  } catch {
    return {};
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
  const map: LabelMap = {};
  for (const [key, value] of Object.entries(parsed as Record<string, unknown>)) {
    if (typeof value === 'string') map[key] = value;
  }
  return map;
}

function writeMap(map: LabelMap): void {
  try {
    const store = storage();
    if (!store) return;
    if (Object.keys(map).length === 0) store.removeItem(LABELS_KEY);
    else store.setItem(LABELS_KEY, JSON.stringify(map));
  } catch {
    // A full or forbidden storage loses the label, nothing else.
  }
}

/** The older local label of a host's session, trimmed; undefined when there is none (or it is blank). */
export function localLabel(hostId: number, uuid: string): string | undefined {
  const label = readMap()[entryKey(hostId, uuid)]?.trim();
  return label ? label : undefined;
}

/** Stores a label trimmed; a blank one removes the entry. */
export function setLocalLabel(hostId: number, uuid: string, label: string): void {
  const trimmed = label.trim();
  if (trimmed === '') {
    removeLocalLabel(hostId, uuid);
    return;
  }
  const map = readMap();
  map[entryKey(hostId, uuid)] = trimmed;
  writeMap(map);
}

export function removeLocalLabel(hostId: number, uuid: string): void {
  const map = readMap();
  const key = entryKey(hostId, uuid);
  if (!Object.hasOwn(map, key)) return;
  delete map[key];
  writeMap(map);
}

export interface LabelMigration {
  hostId: number;
  /** The connection the sessions were listed on. */
  sessionId: string;
  sessions: readonly Pick<TmuxSessionInfo, 'tabUUID' | 'label'>[];
  /** The session now carries the label: the tab that shows it takes it too. */
  adopt(uuid: string, label: string): void;
  /** Stores the label on the session; the bound operation unless a test passes its own. */
  setLabel?(sessionId: string, uuid: string, label: string): Promise<void>;
}

/**
 * Moves older local labels onto the listed sessions that have none of their
 * own, one after another. A label that was stored is handed to `adopt` and
 * its local entry removed; one that failed stays for the next listing.
 * Resolves with the UUIDs that were labelled.
 */
export async function migrateLabels(m: LabelMigration): Promise<string[]> {
  const setLabel = m.setLabel ?? ((id: string, uuid: string, label: string) => App.TmuxSetSessionLabel(id, uuid, label));
  const done: string[] = [];
  for (const session of m.sessions) {
    if ((session.label ?? '').trim() !== '') continue;
    const label = localLabel(m.hostId, session.tabUUID);
    if (label === undefined) continue;
    try {
      await setLabel(m.sessionId, session.tabUUID, label);
    } catch {
      continue; // tried again at the next listing
    }
    removeLocalLabel(m.hostId, session.tabUUID);
    m.adopt(session.tabUUID, label);
    done.push(session.tabUUID);
  }
  return done;
}

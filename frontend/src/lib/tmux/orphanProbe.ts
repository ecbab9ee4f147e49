// When a workspace lists its host's protected sessions to find orphans
// (sessions no protected tab of ours shows), and how many it found.

import type { Host, TmuxSessionInfo } from '../bridge/models';
import { bulkRestorable } from './sessionOwnership';

export interface OrphanProbeInput {
  /** The host connection's session, if it has one. */
  sessionId: string | null | undefined;
  connected: boolean;
  /** See `tmuxUsable`. */
  tmuxUsable: boolean;
  /** The latch of the last listing, null when none ran (or it was forgotten). */
  latch: string | null;
  /** The revision of the session set (`tmuxSessionsStore.revision`). */
  revision: number;
}

export type OrphanProbeAction =
  /** List now and keep `latch` until the next action. */
  | { kind: 'list'; latch: string }
  /** This session and revision were listed already. */
  | { kind: 'keep' }
  /** Not probeable: drop the listing and the latch; `resetDismissal` also brings a dismissed banner back. */
  | { kind: 'forget'; resetDismissal: boolean };

/** Protected shells are offered: the scan found tmux and the host does not switch them off. */
export function tmuxUsable(host: Pick<Host, 'cachedTmux' | 'tmuxEnabled'>): boolean {
  return host.cachedTmux === 'yes' && host.tmuxEnabled !== false;
}

/**
 * Lists once per session id and revision. A host that is not connected, has
 * no usable tmux or no session is not probed; only the loss of the session
 * itself resets the banner's dismissal.
 */
export function orphanProbeAction(input: OrphanProbeInput): OrphanProbeAction {
  const { sessionId, connected, tmuxUsable: usable, latch, revision } = input;
  if (!sessionId || !connected || !usable) return { kind: 'forget', resetDismissal: !sessionId };
  const next = `${sessionId}#${revision}`;
  return latch === next ? { kind: 'keep' } : { kind: 'list', latch: next };
}

/** Sessions no protected tab (of the given ids) shows that may be restored in bulk. */
export function orphanCount(sessions: readonly TmuxSessionInfo[], ownTabIds: ReadonlySet<string>): number {
  return sessions.filter((s) => !ownTabIds.has(s.tabUUID) && bulkRestorable(s)).length;
}

// Which of our tabs shows a listed protected session, and what taking the
// session over would cost somebody else.

import type { Host, TmuxSessionInfo } from '../bridge/models';
import { sameMachineHosts } from './machineIdentity';

/**
 * What attaching a session costs: "attached" — a client is attached now and
 * would be pushed off; "foreign" — another installation created it; "none".
 */
export type SessionCaution = 'attached' | 'foreign' | 'none';

/** A protected tab as the ownership search sees it: its id is the session's UUID. */
export interface ProtectedTabRef {
  id: string;
  connected: boolean;
}

/**
 * Created by another installation. An unstamped session is never foreign,
 * whatever the flag says: without a stamp nobody can be told apart from us.
 */
export function isForeign(s: Pick<TmuxSessionInfo, 'foreign' | 'owner'>): boolean {
  return s.foreign && (s.owner ?? '').trim() !== '';
}

export function sessionCaution(s: Pick<TmuxSessionInfo, 'attached' | 'foreign' | 'owner'>): SessionCaution {
  if (s.attached) return 'attached';
  if (isForeign(s)) return 'foreign';
  return 'none';
}

/** May be taken along when restoring sessions in bulk: nobody attached, not another installation's. */
export function bulkRestorable(s: Pick<TmuxSessionInfo, 'attached' | 'foreign' | 'owner'>): boolean {
  return sessionCaution(s) === 'none';
}

/** Attaching would disconnect whoever is attached now, so the user confirms first. */
export function needsTakeoverConfirm(s: Pick<TmuxSessionInfo, 'attached' | 'foreign' | 'owner'>): boolean {
  return sessionCaution(s) === 'attached';
}

/**
 * The host entry whose workspace has a protected tab showing the session, or
 * null when no tab of ours does. Searched in order: this entry's tabs; those
 * of the entries that are the same machine; then, only for an attached
 * session, any other entry whose tab with that UUID is connected right now
 * (it is evidently the client attached).
 */
export function sessionTabOwner(
  session: Pick<TmuxSessionInfo, 'tabUUID' | 'attached'>,
  hostId: number,
  hosts: readonly Host[],
  protectedTabs: (hostId: number) => readonly ProtectedTabRef[],
): number | null {
  const uuid = session.tabUUID;
  if (protectedTabs(hostId).some((tab) => tab.id === uuid)) return hostId;
  const self = hosts.find((h) => h.id === hostId);
  const siblings = self ? sameMachineHosts(self, hosts).slice(1) : [];
  for (const host of siblings) {
    if (protectedTabs(host.id).some((tab) => tab.id === uuid)) return host.id;
  }
  if (!session.attached) return null;
  for (const host of hosts) {
    if (host.id === hostId) continue;
    if (protectedTabs(host.id).some((tab) => tab.id === uuid && tab.connected)) return host.id;
  }
  return null;
}

/**
 * A tmux side channel failed because the connection had no channel to spare
 * (the server's session limit): the SSH layer says "open failed" or "rejected".
 */
export function isChannelLimitError(message: string): boolean {
  const lower = message.toLowerCase();
  return lower.includes('open failed') || lower.includes('rejected');
}

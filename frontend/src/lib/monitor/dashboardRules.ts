// What the dashboard shows of each host: which hosts are listed, a host's
// connection state, its card's monitoring line and its header texts.

import type { Host } from '../bridge/models';

export type CardState = 'readings' | 'waiting' | 'idle' | 'none';

/**
 * The monitoring part of a card. `active` is what the backend answered about
 * the host's poller; undefined means the question was not answered, which is
 * never taken for "not running".
 */
export function monitorCardState(enabled: boolean, connected: boolean, hasReadings: boolean, active: boolean | undefined): CardState {
  if (!enabled) return 'none';
  if (hasReadings) return 'readings';
  if (!connected) return 'none';
  if (active === true) return 'waiting';
  if (active === false) return 'idle';
  return 'none';
}

const RANK: Readonly<Record<string, number>> = { connected: 4, connecting: 3, reconnecting: 2, error: 1 };

/** The best of a host's connection states: connected > connecting > reconnecting > error > anything else. */
export function bestConnectionState(states: readonly string[]): string {
  let best = 'disconnected';
  let bestRank = 0;
  for (const s of states) {
    const rank = RANK[s] ?? 0;
    if (rank > bestRank) {
      best = s;
      bestRank = rank;
    }
  }
  return best;
}

/** The hosts a dashboard lists: with a connection unless all are shown, then those matching the search. */
export function visibleHosts(hosts: readonly Host[], hasConnection: (id: number) => boolean, showAll: boolean, search: string): Host[] {
  const needle = search.trim().toLowerCase();
  return hosts.filter((h) => {
    if (!showAll && !hasConnection(h.id)) return false;
    if (!needle) return true;
    return [h.name, h.hostName, h.username].some((field) => (field ?? '').toLowerCase().includes(needle));
  });
}

export type EmptyReason = 'noMatches' | 'noConnections' | 'noActive';

/** Which text an empty dashboard shows. */
export function emptyReason(searching: boolean, showAll: boolean): EmptyReason {
  if (searching) return 'noMatches';
  return showAll ? 'noConnections' : 'noActive';
}

/** The host's name, else "user@host". */
export function cardName(host: Pick<Host, 'name' | 'username' | 'hostName'>): string {
  return host.name?.trim() || `${host.username}@${host.hostName}`;
}

/** The notes marker's hover text: the first non-empty line, cut to 197 characters and "…" when longer than 200. */
export function notesPreview(notes: string | undefined): string {
  const line = (notes ?? '').split(/\r?\n/).find((l) => l.trim() !== '') ?? '';
  const text = line.trim();
  return text.length > 200 ? `${text.slice(0, 197)}…` : text;
}

/** "user@host:port", then " · OS · arch" from the cached scan when known. */
export function metaLine(host: Host): string {
  const address = `${host.username}@${host.hostName}:${host.port}`;
  const os = host.cachedOs || host.cachedOsFamily || '';
  if (!os) return address;
  return host.cachedArch ? `${address} · ${os} · ${host.cachedArch}` : `${address} · ${os}`;
}

export type DotKind = 'connected' | 'busy' | 'error' | 'off';

export function statusDot(state: string): DotKind {
  if (state === 'connected') return 'connected';
  if (state === 'connecting' || state === 'reconnecting') return 'busy';
  if (state === 'error') return 'error';
  return 'off';
}

/** The catalogue key of the pill a card shows when not connected; null when connected. */
export function statusPillKey(state: string): string | null {
  switch (state) {
    case 'connected':
      return null;
    case 'connecting':
      return 'dashboard.statusConnecting';
    case 'reconnecting':
      return 'dashboard.statusReconnecting';
    case 'error':
      return 'dashboard.statusError';
    default:
      return 'dashboard.statusDisconnected';
  }
}

export type ChipDot = 'running' | 'paused' | 'busy' | 'stopped' | 'unknown';

export function containerDot(state: string): ChipDot {
  if (state === 'running') return 'running';
  if (state === 'paused') return 'paused';
  if (state === 'restarting') return 'busy';
  return 'stopped';
}

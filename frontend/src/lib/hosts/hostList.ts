// The connections sidebar's rules: display names, the host order, which
// groups and hosts are shown, and the width of the sidebar.

import type { Host, HostGroup } from '../bridge/models';
import type { HostSort as HostSortMode } from '../stores/themeStore.svelte';

export type { HostSortMode };

/** The name a host is listed under: its name, else its address. */
export function displayName(host: Pick<Host, 'name' | 'hostName'>): string {
  return host.name?.trim() || host.hostName?.trim() || '';
}

/** The row's label: the name, else user@host. */
export function rowLabel(host: Pick<Host, 'name' | 'username' | 'hostName'>): string {
  return host.name?.trim() || `${host.username}@${host.hostName}`;
}

/** The row's tooltip: user@host:port. */
export function rowTooltip(host: Pick<Host, 'username' | 'hostName' | 'port'>): string {
  return `${host.username}@${host.hostName}:${host.port}`;
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

/** Natural order ("web2" before "web10"), ignoring case and accents. */
export function naturalCompare(a: string, b: string): number {
  return collator.compare(a, b);
}

function byName(a: Host, b: Host): number {
  return naturalCompare(displayName(a), displayName(b));
}

// RFC 3339 stamps in UTC with whole seconds compare as text; absent ones are ''.
function newestFirst(a: string | undefined, b: string | undefined): number {
  const x = a ?? '';
  const y = b ?? '';
  if (x === y) return 0;
  if (x === '') return 1; // never: last
  if (y === '') return -1;
  return x < y ? 1 : -1;
}

/** The hosts in the order of `mode`, on a copy; ties go by name. */
export function sortHosts(hosts: readonly Host[], mode: HostSortMode): Host[] {
  const order: Record<HostSortMode, (a: Host, b: Host) => number> = {
    manual: (a, b) => (a.sortOrder ?? 0) - (b.sortOrder ?? 0),
    lastUsed: (a, b) => newestFirst(a.lastConnectedAt, b.lastConnectedAt),
    name: () => 0,
    created: (a, b) => newestFirst(a.createdAt, b.createdAt),
  };
  return [...hosts].sort((a, b) => order[mode](a, b) || byName(a, b));
}

export type LinkStatus = 'connected' | 'connecting' | 'reconnecting' | 'disconnected' | 'error';

export interface SidebarSection {
  /** The group, or null for the hosts without one ("Other"). */
  group: HostGroup | null;
  hosts: Host[];
}

export interface SidebarList {
  sections: SidebarSection[];
  /** Whether group headers are drawn (at least one group is shown). */
  showHeaders: boolean;
  /** "Hide inactive" is on and nothing is left to show. */
  emptyBecauseInactive: boolean;
}

/**
 * What the sidebar lists: with `hideInactive` only hosts that are connected
 * or connecting; groups only when they hold a visible host, in their order;
 * the hosts without a group last.
 */
export function sidebarList(
  hosts: readonly Host[],
  groups: readonly HostGroup[],
  mode: HostSortMode,
  hideInactive: boolean,
  status: (hostId: number) => LinkStatus | undefined,
): SidebarList {
  const active = (h: Host) => {
    const s = status(h.id);
    return s === 'connected' || s === 'connecting';
  };
  const visible = sortHosts(hideInactive ? hosts.filter(active) : hosts, mode);
  const known = new Set(groups.map((g) => g.id));
  const sections: SidebarSection[] = [];
  for (const group of [...groups].sort((a, b) => a.sortOrder - b.sortOrder || naturalCompare(a.name, b.name))) {
    const inGroup = visible.filter((h) => h.groupId === group.id);
    if (inGroup.length > 0) sections.push({ group, hosts: inGroup });
  }
  const showHeaders = sections.length > 0;
  const others = visible.filter((h) => !h.groupId || !known.has(h.groupId));
  if (others.length > 0) sections.push({ group: null, hosts: others });
  return { sections, showHeaders, emptyBecauseInactive: hideInactive && visible.length === 0 };
}

export const SIDEBAR_DEFAULT_WIDTH = 240;
export const SIDEBAR_MIN_WIDTH = 180;
export const SIDEBAR_MAX_WIDTH = 480;

/** The width to draw from a stored "sidebar_width" (unusable → 240, else clamped). */
export function sidebarWidth(stored: string | null | undefined): number {
  const n = Number.parseFloat(stored ?? '');
  if (!Number.isFinite(n) || !/^\s*[\d.]+\s*$/.test(stored ?? '')) return SIDEBAR_DEFAULT_WIDTH;
  return clampSidebarWidth(n);
}

/** A dragged width: rounded and kept between 180 and 480. */
export function clampSidebarWidth(px: number): number {
  return Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, Math.round(px)));
}

/** The channel badge: live terminals (connected, connecting, reconnecting) plus the host's extra channels. */
export function channelCount(terminalStatuses: readonly LinkStatus[], extraChannels: number): number {
  const live = terminalStatuses.filter((s) => s === 'connected' || s === 'connecting' || s === 'reconnecting').length;
  return live + Math.max(0, extraChannels);
}

/** The note icon's tooltip: the first non-empty line of the notes, or null without notes. */
export function notesPreview(notes: string | undefined): string | null {
  const line = (notes ?? '').split('\n').find((l) => l.trim() !== '');
  return line === undefined ? null : line.trim();
}

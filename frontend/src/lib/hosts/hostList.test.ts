import { testHost } from '../../test-utils/hosts';
import { describe, expect, it } from 'vitest';
import type { Host, HostGroup } from '../bridge/models';
import {
  channelCount,
  displayName,
  notesPreview,
  sidebarList,
  sidebarWidth,
  clampSidebarWidth,
  sortHosts,
  type LinkStatus,
} from './hostList';

const host = testHost;
function group(id: number, name: string, sortOrder: number): HostGroup {
  return { id, name, sortOrder, createdAt: '', updatedAt: '' };
}
const names = (hosts: Host[]) => hosts.map((h) => h.name || h.hostName);

describe('display name', () => {
  it.each([
    [{ name: ' web ', hostName: 'w.example' }, 'web'],
    [{ name: '  ', hostName: ' w.example ' }, 'w.example'],
  ])('%j → %s', (h, name) => {
    expect(displayName(h)).toBe(name);
  });
});

describe('host order', () => {
  it('names sort naturally, ignoring case and accents', () => {
    const hosts = [host({ name: 'web10' }), host({ name: 'Web2' }), host({ name: 'web1' }), host({ name: 'Élan' }), host({ name: 'eagle' })];
    expect(names(sortHosts(hosts, 'name'))).toEqual(['eagle', 'Élan', 'web1', 'Web2', 'web10']);
  });

  it('last used: newest first, never-connected last by name', () => {
    const hosts = [
      host({ name: 'never-b' }),
      host({ name: 'old', lastConnectedAt: '2026-03-01T10:00:00Z' }),
      host({ name: 'never-a' }),
      host({ name: 'new', lastConnectedAt: '2026-12-15T08:00:00Z' }),
    ];
    expect(names(sortHosts(hosts, 'lastUsed'))).toEqual(['new', 'old', 'never-a', 'never-b']);
  });

  it.each<[Parameters<typeof sortHosts>[1], string[]]>([
    ['manual', ['a', 'c', 'b']],
    ['created', ['b', 'c', 'a']],
  ])('%s', (mode, want) => {
    const hosts = [
      host({ name: 'b', sortOrder: 2, createdAt: '2026-05-01T00:00:00Z' }),
      host({ name: 'a', sortOrder: 0, createdAt: '2026-01-01T00:00:00Z' }),
      host({ name: 'c', sortOrder: 1, createdAt: '2026-05-01T00:00:00Z' }),
    ];
    const before = names(hosts);
    expect(names(sortHosts(hosts, mode))).toEqual(want);
    expect(names(hosts)).toEqual(before); // sorted on a copy
  });
});

describe('sidebar list', () => {
  const prod = group(1, 'Prod', 1);
  const lab = group(2, 'Lab', 0);
  const empty = group(3, 'Empty', 2);

  it('shows groups with visible hosts in their order, the rest under "Other"', () => {
    const hosts = [host({ name: 'p1', groupId: 1 }), host({ name: 'l1', groupId: 2 }), host({ name: 'x' }), host({ name: 'orphan', groupId: 99 })];
    const list = sidebarList(hosts, [prod, lab, empty], 'name', false, () => undefined);
    expect(list.sections.map((s) => s.group?.name ?? 'Other')).toEqual(['Lab', 'Prod', 'Other']);
    expect(names(list.sections[2]!.hosts)).toEqual(['orphan', 'x']);
    expect(list.showHeaders).toBe(true);
  });

  it('no header for the ungrouped hosts when no group is shown', () => {
    const list = sidebarList([host({ name: 'x' })], [empty], 'name', false, () => undefined);
    expect(list.showHeaders).toBe(false);
    expect(list.sections).toHaveLength(1);
  });

  it('"Hide inactive" keeps connected and connecting hosts only, and says when none is left', () => {
    const a = host({ name: 'a', groupId: 1 });
    const b = host({ name: 'b', groupId: 1 });
    const c = host({ name: 'c' });
    const statuses = new Map<number, LinkStatus>([
      [a.id, 'connected'],
      [b.id, 'reconnecting'],
      [c.id, 'connecting'],
    ]);
    const list = sidebarList([a, b, c], [prod], 'name', true, (id) => statuses.get(id));
    expect(list.sections.map((s) => names(s.hosts))).toEqual([['a'], ['c']]);
    const none = sidebarList([a, b, c], [prod], 'name', true, () => 'disconnected');
    expect(none.emptyBecauseInactive).toBe(true);
    expect(none.sections).toEqual([]);
  });
});

describe('sidebar width', () => {
  it.each([
    ['50', 180],
    ['abc', 240],
    ['', 240],
    [null, 240],
    ['300', 300],
    ['299.6', 300],
    ['9000', 480],
    ['-20', 240],
  ])('stored %j → %i', (stored, px) => {
    expect(sidebarWidth(stored)).toBe(px);
  });

  it.each([
    [100, 180],
    [250.4, 250],
    [600, 480],
  ])('dragged to %d → %i', (px, want) => {
    expect(clampSidebarWidth(px)).toBe(want);
  });
});

describe('badges', () => {
  it('channels: live terminals plus extra channels', () => {
    expect(channelCount(['connected', 'connecting', 'reconnecting', 'disconnected', 'error'], 2)).toBe(5);
    expect(channelCount([], 0)).toBe(0);
  });

  it.each([
    [undefined, null],
    ['', null],
    ['\n  \nfirst line  \nsecond', 'first line'],
  ])('notes %j → %j', (notes, preview) => {
    expect(notesPreview(notes)).toBe(preview);
  });
});

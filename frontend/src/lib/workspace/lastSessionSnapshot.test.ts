// When the last-session layout is written: debounced, only when changed,
// only while the host is connected with a shell open, retried after a
// failed save; at a disconnect and at quit at once.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PaneNode as SavedNode } from '../bridge/models';
import type { ConnectionState } from '../connection/connectionState';
import type { Workspace } from './hostTabsStore.svelte';
import { LastSessionSnapshots, SNAPSHOT_DEBOUNCE_MS } from './lastSessionSnapshot.svelte';
import type { AnyHostTab } from './tabKinds';
import { L } from './treeFixtures';

const shell = (id: string): AnyHostTab => ({ id, hostId: 1, kind: 'shell', title: id, closable: true, state: { cols: 80, rows: 24 } });
const overview: AnyHostTab = { id: 'o', hostId: 1, kind: 'overview', title: 'Overview', closable: true, state: {} };

function ws(hostId: number, tabs: AnyHostTab[]): Workspace {
  const root = L(`root${hostId}`, ...tabs.map((t) => t.id));
  return { hostId, tabs, rootPane: root, activePaneId: root.id, activeTabId: null };
}

const conn = (hostId: number, status: ConnectionState['status']) => ({ hostId, status }) as ConnectionState;

let workspaces: Map<number, Workspace>;
let connections: ConnectionState[];
let fontSizes: Record<string, number>;
let saves: Array<[number, SavedNode]>;
let failNext: boolean;

function make(): LastSessionSnapshots {
  return new LastSessionSnapshots({
    workspaces: () => workspaces,
    connections: () => connections,
    fontSizes: () => fontSizes,
    save: async (hostId, tree) => {
      if (failNext) {
        failNext = false;
        throw new Error('disk full');
      }
      saves.push([hostId, tree]);
    },
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  workspaces = new Map([
    [1, ws(1, [shell('a'), overview])],
    [2, ws(2, [overview])],
  ]);
  connections = [conn(1, 'connected'), conn(2, 'connected')];
  fontSizes = {};
  saves = [];
  failNext = false;
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('continuous snapshot', () => {
  it('saves once, 3 s after the last change, and only workspaces with a shell', async () => {
    const s = make();
    s.changed();
    await vi.advanceTimersByTimeAsync(SNAPSHOT_DEBOUNCE_MS - 1);
    s.changed();
    await vi.advanceTimersByTimeAsync(SNAPSHOT_DEBOUNCE_MS - 1);
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves.map(([h]) => h)).toEqual([1]);
  });

  it('skips an unchanged tree; a font size change is a change', async () => {
    const s = make();
    s.changed();
    await vi.advanceTimersByTimeAsync(SNAPSHOT_DEBOUNCE_MS);
    s.changed();
    await vi.advanceTimersByTimeAsync(SNAPSHOT_DEBOUNCE_MS);
    expect(saves).toHaveLength(1);
    fontSizes = { a: 16 };
    s.changed();
    await vi.advanceTimersByTimeAsync(SNAPSHOT_DEBOUNCE_MS);
    expect(saves).toHaveLength(2);
    expect(saves[1]?.[1].tabs?.[0]?.fontSize).toBe(16);
  });

  it('a failed save is retried at the next change', async () => {
    const s = make();
    failNext = true;
    s.changed();
    await vi.advanceTimersByTimeAsync(SNAPSHOT_DEBOUNCE_MS);
    expect(saves).toEqual([]);
    s.changed();
    await vi.advanceTimersByTimeAsync(SNAPSHOT_DEBOUNCE_MS);
    expect(saves).toHaveLength(1);
  });

  it('never writes the leftover of a disconnected host', async () => {
    const s = make();
    s.changed();
    await vi.advanceTimersByTimeAsync(SNAPSHOT_DEBOUNCE_MS);
    expect(saves).toHaveLength(1);
    // The disconnect left a protected shell and the overview behind.
    connections = [conn(1, 'disconnected')];
    workspaces = new Map([[1, ws(1, [{ ...shell('p'), state: { cols: 80, rows: 24, persistent: true } } as AnyHostTab, overview])]]);
    s.changed();
    await vi.advanceTimersByTimeAsync(SNAPSHOT_DEBOUNCE_MS);
    await s.saveHost(1);
    await s.saveAll();
    expect(saves).toHaveLength(1);
  });
});

describe('immediate saves', () => {
  it('quit saves every qualifying workspace even when unchanged, and stops the wait', async () => {
    workspaces.set(3, ws(3, [shell('c')]));
    connections.push(conn(3, 'connected'));
    const s = make();
    s.changed();
    await s.saveAll();
    expect(saves.map(([h]) => h).sort()).toEqual([1, 3]);
    await s.saveAll();
    expect(saves).toHaveLength(4);
    await vi.advanceTimersByTimeAsync(SNAPSHOT_DEBOUNCE_MS);
    expect(saves).toHaveLength(4);
  });

  it('a disconnect saves the host with a shell, not one without', async () => {
    const s = make();
    await s.saveHost(1);
    await s.saveHost(2);
    expect(saves.map(([h]) => h)).toEqual([1]);
  });
});

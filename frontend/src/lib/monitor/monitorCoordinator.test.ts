import { describe, expect, it, vi } from 'vitest';
import { MonitorCoordinator, connectedSessions, type CoordinatedConnection } from './monitorCoordinator';
import { MonitorFeed } from './monitorFeed';
import type { MetricsUpdate } from './metrics';
import { reading } from './fixtures/readings';

/** A coordinator over a feed whose listeners the test can fire. */
function setup(enabled: ReadonlySet<number>, startFails = false) {
  const listeners = new Map<number, Set<(u: MetricsUpdate) => void>>();
  const added: Array<[number, number]> = [];
  const started: Array<[number, string]> = [];
  const feed = new MonitorFeed({
    onUpdate: (hostId, fn) => {
      const set = listeners.get(hostId) ?? new Set();
      set.add(fn);
      listeners.set(hostId, set);
      return () => void set.delete(fn);
    },
    add: (hostId, update) => added.push([hostId, update.cpuUsagePercent]),
  });
  const coordinator = new MonitorCoordinator({
    monitoringEnabled: (id) => enabled.has(id),
    watch: (id) => feed.watch(id),
    start: (id, session) => {
      started.push([id, session]);
      return startFails ? Promise.reject(new Error('no agent')) : Promise.resolve();
    },
  });
  const emit = (hostId: number, cpu: number) => {
    for (const fn of listeners.get(hostId) ?? []) fn(reading(hostId, { cpuUsagePercent: cpu }));
  };
  const listening = (hostId: number) => listeners.get(hostId)?.size ?? 0;
  return { coordinator, feed, added, started, emit, listening };
}

const conn = (hostId: number | null, status: string, sessionId = `s${hostId}`): CoordinatedConnection => ({ hostId, status, sessionId });

describe('connectedSessions', () => {
  it('takes each host’s first connected connection with a session', () => {
    expect([...connectedSessions([conn(1, 'connecting'), conn(1, 'connected', ''), conn(1, 'connected', 'a'), conn(1, 'connected', 'b'), conn(null, 'connected')])]).toEqual([
      [1, 'a'],
    ]);
  });
});

describe('MonitorCoordinator', () => {
  it('starts each connected host with monitoring enabled once and records its readings', () => {
    const s = setup(new Set([1]));
    s.coordinator.sync([conn(1, 'connected'), conn(2, 'connected')]);
    s.coordinator.sync([conn(1, 'connected'), conn(1, 'connected', 'other'), conn(2, 'connected')]);
    expect(s.started).toEqual([[1, 's1']]);
    s.emit(1, 33);
    expect(s.added).toEqual([[1, 33]]);
  });

  it('lets go of a host without a connected connection, and starts it again when it returns', () => {
    const s = setup(new Set([1]));
    s.coordinator.sync([conn(1, 'connected')]);
    s.coordinator.sync([conn(1, 'reconnecting')]);
    expect(s.listening(1)).toBe(0);
    expect(s.coordinator.hosts()).toEqual([]);
    s.coordinator.sync([conn(1, 'connected', 's9')]);
    expect(s.started).toEqual([
      [1, 's1'],
      [1, 's9'],
    ]);
  });

  it('a failed start is ignored', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const s = setup(new Set([1]), true);
    s.coordinator.sync([conn(1, 'connected')]);
    await new Promise((r) => setTimeout(r, 0));
    expect(s.coordinator.hosts()).toEqual([1]);
    expect(warn).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });

  it('a monitor view and the background share one listener: each reading counts once', () => {
    const s = setup(new Set([1]));
    s.coordinator.sync([conn(1, 'connected')]);
    const release = s.feed.watch(1);
    expect(s.listening(1)).toBe(1);
    s.emit(1, 5);
    expect(s.added).toEqual([[1, 5]]);
    s.coordinator.sync([]);
    expect(s.listening(1)).toBe(1);
    release();
    release();
    expect(s.listening(1)).toBe(0);
  });

  it('dispose stops listening to every host', () => {
    const s = setup(new Set([1, 2]));
    s.coordinator.sync([conn(1, 'connected'), conn(2, 'connected')]);
    s.coordinator.dispose();
    expect([s.listening(1), s.listening(2)]).toEqual([0, 0]);
  });
});

// @vitest-environment jsdom
// The Dashboard window: it asks which hosts are connected and monitored,
// fills its own history from their readings, and opens a host in the main
// window.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../i18n';
import type { Host } from '../lib/bridge/models';
import { setBridge } from '../lib/bridge/runtime';
import { reading } from '../lib/monitor/fixtures/readings';
import { monitorStore } from '../lib/monitor/monitorStore.svelte';
import { $all, $testid, fakeBridge, settingsHandlers, settle, waitFor, type FakeBridge, type Handler } from '../test-utils/fakeBridge';
import MonitorWindow, { DASHBOARD_POLL_MS } from './MonitorWindow.svelte';

const host = (id: number, changes: Partial<Host> = {}): Host => ({
  id,
  name: `box${id}`,
  hostName: `box${id}.example`,
  port: 22,
  username: 'ann',
  authMethod: 'password',
  useAgent: false,
  x11Forwarding: false,
  sortOrder: 0,
  createdAt: '',
  updatedAt: '',
  monitoringEnabled: true,
  ...changes,
});

let root: Record<string, unknown> | null = null;
let b: FakeBridge;

async function open(handlers: Record<string, Handler>): Promise<void> {
  b = fakeBridge({ ...settingsHandlers({}), 'App.GetHosts': () => [host(1), host(2), host(3, { monitoringEnabled: false })], ...handlers });
  setBridge(b);
  root = mount(MonitorWindow, { target: document.body, props: {} });
  flushSync();
  await settle();
}

const monitoringLine = (id: number) =>
  $testid('dashboard-card-monitoring', document.querySelector(`[data-host-id="${id}"]`) ?? document)?.textContent?.trim();

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  for (const id of [1, 2, 3]) monitorStore.clear(id);
  localStorage.clear();
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('Dashboard window', () => {
  it('a host polled before the window opened waits for its next reading instead of reading "not started"', async () => {
    await open({
      'App.GetConnectedHostIDs': () => [1, 2],
      'MonitorService.MonitorIsActive': (id) => id === 1,
    });
    expect(document.title).toBe('Dashboard');
    expect(monitoringLine(1)).toBe('monitoring running — first reading on its way');
    expect(monitoringLine(2)).toBe('monitoring enabled — not started');
    b.emit('monitor:update:1', reading(1, { cpuUsagePercent: 61 }));
    expect($testid('dashboard-gauge-cpu-value')?.textContent).toBe('61%');
    expect(monitorStore.get(1).history).toHaveLength(1);
  });

  it('a host whose question fails shows no monitoring line', async () => {
    await open({
      'App.GetConnectedHostIDs': () => [1],
      'MonitorService.MonitorIsActive': () => Promise.reject(new Error('unknown operation')),
    });
    expect($all('dashboard-card').map((c) => c.dataset['hostId'])).toEqual(['1']);
    expect(monitoringLine(1)).toBe('');
  });

  it('asks again every few seconds and subscribes once per host', async () => {
    vi.useFakeTimers();
    let connected = [1];
    b = fakeBridge({ ...settingsHandlers({}), 'App.GetHosts': () => [host(1), host(2)], 'App.GetConnectedHostIDs': () => connected });
    setBridge(b);
    root = mount(MonitorWindow, { target: document.body, props: {} });
    await vi.advanceTimersByTimeAsync(0);
    connected = [1, 2];
    await vi.advanceTimersByTimeAsync(DASHBOARD_POLL_MS);
    await vi.advanceTimersByTimeAsync(DASHBOARD_POLL_MS);
    expect(b.ops().filter((op) => op === 'App.GetConnectedHostIDs')).toHaveLength(3);
    expect([b.listenerCount('monitor:update:1'), b.listenerCount('monitor:update:2')]).toEqual([1, 1]);
    flushSync();
    expect($testid('dashboard-count')?.textContent).toBe('2 connected · 2 total');
  });

  it('Overview opens the host in the main window', async () => {
    await open({ 'App.GetConnectedHostIDs': () => [2] });
    $testid('dashboard-card-open')?.click();
    await waitFor(() => b.calls.find((c) => c.op === 'App.OpenHostInMain'));
    expect(b.calls.find((c) => c.op === 'App.OpenHostInMain')?.args).toEqual([2]);
  });
});

// @vitest-environment jsdom
// The dashboard page: which cards show, in which order and size, and what
// each card says about its host.
import { flushSync, mount, unmount } from 'svelte';
import { SvelteMap } from 'svelte/reactivity';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setLocale } from '../../../i18n';
import { $all, $testid } from '../../../test-utils/fakeBridge';
import type { Host } from '../../bridge/models';
import { DockerWatchStore } from '../../docker/dockerWatchStore.svelte';
import { DashboardLayoutStore, LAYOUT_STORAGE_KEY } from '../../monitor/dashboardLayoutStore.svelte';
import { reading } from '../../monitor/fixtures/readings';
import { MonitorStore } from '../../monitor/monitorStore.svelte';
import DashboardPage from './DashboardPage.svelte';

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
  ...changes,
});

let root: Record<string, unknown> | null = null;
let storage: Map<string, string>;
let settings: Record<string, string>;
let readings: MonitorStore;
let watched: DockerWatchStore;
let opened: number[];

function layoutStore(): DashboardLayoutStore {
  return new DashboardLayoutStore({
    local: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
    getSetting: async (k) => settings[k] ?? '',
    setSetting: async (k, v) => void (settings[k] = v),
  });
}

function show(hosts: Host[], states: Record<number, string[]>, active = new SvelteMap<number, boolean>()) {
  root = mount(DashboardPage, {
    target: document.body,
    props: { hosts, statesOf: (id: number) => states[id] ?? [], active, readings, layout: layoutStore(), watched, onopen: (id: number) => opened.push(id) },
  });
  flushSync();
}

const close = () => {
  if (root) void unmount(root);
  root = null;
};
const cards = () => $all('dashboard-card').map((c) => [Number(c.dataset['hostId']), c.dataset['size']]);
const card = (id: number) => document.querySelector<HTMLElement>(`[data-testid="dashboard-card"][data-host-id="${id}"]`) as HTMLElement;
const click = (id: number, testid: string) => {
  $testid(testid, card(id))?.click();
  flushSync();
};

beforeEach(() => {
  setLocale('en');
  storage = new Map();
  settings = {};
  readings = new MonitorStore();
  watched = new DockerWatchStore();
  opened = [];
});

afterEach(() => {
  close();
  document.body.innerHTML = '';
});

describe('which cards show', () => {
  const hosts = [host(1, { name: 'web' }), host(2, { name: 'db', username: 'postgres' }), host(3, { name: 'backup' })];

  it('lists hosts with a connection, all with the box ticked, and filters by search', () => {
    show(hosts, { 1: ['connected'], 2: ['error', 'reconnecting'] });
    expect($testid('dashboard-count')?.textContent).toBe('1 connected · 3 total');
    expect(cards().map(([id]) => id)).toEqual([1, 2]);
    expect($testid('dashboard-card-pill', card(2))?.textContent).toBe('Reconnecting…');
    expect($testid('dashboard-card-dot', card(2))?.dataset['dot']).toBe('busy');
    expect($testid('dashboard-card-pill', card(1))).toBeNull();
    $testid<HTMLInputElement>('dashboard-show-all')?.click();
    flushSync();
    expect(cards().map(([id]) => id)).toEqual([1, 2, 3]);
    expect($testid('dashboard-card-pill', card(3))?.textContent).toBe('Disconnected');
    const search = $testid<HTMLInputElement>('dashboard-search')!;
    search.value = 'POSTGRES';
    search.dispatchEvent(new Event('input'));
    flushSync();
    expect(cards().map(([id]) => id)).toEqual([2]);
  });

  it.each<[string, Host[], boolean, string, string]>([
    ['nothing connected', [host(1)], false, '', 'No active connections. Enable "Show all" to see all hosts.'],
    ['no hosts at all', [], true, '', 'No saved connections.'],
    ['a search without hits', [host(1)], true, 'zzz', 'No matches.'],
  ])('%s says so', (_, list, all, text, expected) => {
    show(list, {});
    if (all) $testid<HTMLInputElement>('dashboard-show-all')?.click();
    const search = $testid<HTMLInputElement>('dashboard-search')!;
    search.value = text;
    search.dispatchEvent(new Event('input'));
    flushSync();
    expect($testid('dashboard-empty')?.textContent).toBe(expected);
  });
});

describe('layout', () => {
  const three = [host(1), host(2), host(3)];
  const connected = { 1: ['connected'], 2: ['connected'], 3: ['connected'] };

  it('moves cards among the visible ones; the ends cannot move outward', () => {
    show(three, connected);
    expect($testid<HTMLButtonElement>('dashboard-move-left', card(1))?.disabled).toBe(true);
    expect($testid<HTMLButtonElement>('dashboard-move-right', card(3))?.disabled).toBe(true);
    click(3, 'dashboard-move-left');
    expect(cards().map(([id]) => id)).toEqual([1, 3, 2]);
    click(1, 'dashboard-move-right');
    expect(cards().map(([id]) => id)).toEqual([3, 1, 2]);
  });

  it('cycling the size four times returns to 1x1, and the layout survives a restart', () => {
    show(three, connected);
    const labels: string[] = [];
    for (let i = 0; i < 4; i++) {
      click(2, 'dashboard-cycle-size');
      labels.push($testid('dashboard-cycle-size', card(2))?.textContent ?? '');
    }
    expect(labels).toEqual(['2×1 wide', '2×2 large', '1×2 tall', '1×1']);
    click(2, 'dashboard-cycle-size');
    click(2, 'dashboard-move-left');
    expect(JSON.parse(storage.get(LAYOUT_STORAGE_KEY) ?? '{}')['2']).toEqual({ size: '2x1', order: 0 });
    close();
    show(three, connected);
    expect(cards()).toEqual([
      [2, '2x1'],
      [1, '1x1'],
      [3, '1x1'],
    ]);
    expect(card(2).style.gridColumn).toBe('span 2');
  });

  it('a new host in the list is put last and the orders are renumbered', () => {
    storage.set(LAYOUT_STORAGE_KEY, JSON.stringify({ 1: { size: '1x1', order: 7 }, 2: { size: '1x1', order: 3 } }));
    show([host(5), host(1), host(2)], { 1: ['connected'], 2: ['connected'], 5: ['connected'] });
    expect(cards().map(([id]) => id)).toEqual([2, 1, 5]);
    expect(JSON.parse(storage.get(LAYOUT_STORAGE_KEY) ?? '{}')).toEqual({
      1: { size: '1x1', order: 1 },
      2: { size: '1x1', order: 0 },
      5: { size: '1x1', order: 2 },
    });
  });
});

describe('a card', () => {
  it('shows gauges from readings, kept after a disconnect', () => {
    readings.add(1, reading(1, { cpuUsagePercent: 42, disks: [reading(1).disks[0]!, { ...reading(1).disks[0]!, mount: '/srv', usedPct: 92 }, { ...reading(1).disks[0]!, mount: '/x' }] }));
    show([host(1, { monitoringEnabled: true })], { 1: ['error'] });
    expect($testid('dashboard-gauge-cpu-value', card(1))?.textContent).toBe('42%');
    expect($all('dashboard-gauge-disk', card(1)).map((g) => [g.querySelector('.label')?.textContent, g.dataset['level']])).toEqual([
      ['/', 'normal'],
      ['/srv', 'critical'],
    ]);
  });

  it('shows the address, scan facts, notes marker and colour', () => {
    show([host(1, { name: '', port: 2222, cachedOs: 'Debian 12', cachedArch: 'arm64', notes: '\nremember the UPS\nmore', color: '#ff0000' })], { 1: ['connected'] });
    expect($testid('dashboard-card-name', card(1))?.textContent).toBe('ann@box1.example');
    expect($testid('dashboard-card-meta', card(1))?.textContent).toBe('ann@box1.example:2222 · Debian 12 · arm64');
    expect($testid('dashboard-card-notes', card(1))?.title).toBe('remember the UPS');
    expect(card(1).style.borderLeftColor).toBe('rgb(255, 0, 0)');
  });

  it('shows pushed container states, else the watched names dimmed', () => {
    show([host(1, { watchedContainers: ['web', 'db'] })], { 1: ['connected'] });
    expect($all('dashboard-container', card(1)).map((c) => [c.textContent?.trim(), c.querySelector('.cdot')?.className.split(' ')[1]])).toEqual([
      ['web', 'unknown'],
      ['db', 'unknown'],
    ]);
    watched.set(1, [
      { name: 'web', state: 'running' },
      { name: 'db', state: 'restarting' },
    ]);
    flushSync();
    expect($all('dashboard-container', card(1)).map((c) => [c.title, c.querySelector('.cdot')?.className.split(' ')[1]])).toEqual([
      ['web: running', 'running'],
      ['db: restarting', 'busy'],
    ]);
  });

  it('Overview opens the host', () => {
    show([host(4)], { 4: ['connected'] });
    click(4, 'dashboard-card-open');
    expect(opened).toEqual([4]);
  });
});

// @vitest-environment jsdom
// The monitor view of one host: its state line and buttons, the gauges of
// the last reading, the stats with history lines and bars, and the texts
// without a reading.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setLocale } from '../../../i18n';
import { $all, $testid, fakeBridge, settle, type FakeBridge, type Handler } from '../../../test-utils/fakeBridge';
import { setBridge } from '../../bridge/runtime';
import { reading } from '../../monitor/fixtures/readings';
import type { MetricsUpdate } from '../../monitor/metrics';
import { MonitorFeed } from '../../monitor/monitorFeed';
import { monitorService } from '../../monitor/monitorService';
import { MonitorStore } from '../../monitor/monitorStore.svelte';
import MonitorView from './MonitorView.svelte';

const HOST = 4;
let root: Record<string, unknown> | null = null;
let b: FakeBridge;
let store: MonitorStore;

function show(props: { sessionId?: string } = {}, handlers: Record<string, Handler> = {}) {
  b = fakeBridge(handlers);
  setBridge(b);
  const feed = new MonitorFeed({ onUpdate: (id, fn) => monitorService.onUpdate(id, fn), add: (id, u) => store.add(id, u) });
  root = mount(MonitorView, { target: document.body, props: { hostId: HOST, sessionId: 's1', store, feed, ...props } });
  flushSync();
}

const text = (id: string) => $testid(id)?.textContent?.replace(/\s+/g, ' ').trim();
const update = (changes: Partial<MetricsUpdate> = {}) => b.emit(`monitor:update:${HOST}`, reading(HOST, changes));
const status = (state: string, message?: string) => b.emit(`monitor:status:${HOST}`, { hostId: HOST, state, ...(message ? { message } : {}) });

beforeEach(() => {
  setLocale('en');
  store = new MonitorStore(() => 0);
});

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  document.body.innerHTML = '';
});

describe('state line and buttons', () => {
  it.each<[string, string | undefined, string, string | null]>([
    ['deploying', undefined, 'Deploying agent…', null],
    ['polling', undefined, '● Polling', 'monitor-stop'],
    ['stale', 'poll produced no output', '◌ Stale', 'monitor-stop'],
    ['error', 'agent deployment failed', '✕ Error: agent deployment failed', 'monitor-start'],
    ['stopped', undefined, '○ Stopped', 'monitor-start'],
  ])('%s with message %j shows its line and button', (state, message, line, button) => {
    show();
    status(state, message);
    expect(text('monitor-status')).toBe(line);
    expect(!!$testid('monitor-stop')).toBe(button === 'monitor-stop');
    expect(!!$testid('monitor-start')).toBe(button === 'monitor-start');
  });

  it('starts polling when the history already holds a reading, else stopped', () => {
    store.add(HOST, reading(HOST));
    show();
    expect($testid('monitor-view')?.dataset['state']).toBe('polling');
    expect(text('monitor-agent')).toBe('linux/amd64 · agent 1.0.3');
    void unmount(root!);
    root = null;
    store = new MonitorStore();
    show();
    expect($testid('monitor-view')?.dataset['state']).toBe('stopped');
  });

  it('Start and Stop call the service with the host and session', async () => {
    show();
    $testid('monitor-start')?.click();
    status('polling');
    $testid('monitor-stop')?.click();
    await settle();
    expect(b.calls.filter((c) => c.op === 'MonitorService.MonitorStart' || c.op === 'MonitorService.MonitorStop')).toEqual([
      { op: 'MonitorService.MonitorStart', args: [HOST, 's1'] },
      { op: 'MonitorService.MonitorStop', args: [HOST] },
    ]);
  });

  it('a failed start shows the error with its text', async () => {
    show({}, { 'MonitorService.MonitorStart': () => Promise.reject(new Error('monitor: SFTP open failed: no subsystem')) });
    $testid('monitor-start')?.click();
    await settle();
    expect(text('monitor-status')).toBe('✕ Error: monitor: SFTP open failed: no subsystem');
  });

  it('without a session the start button is disabled and says so', () => {
    show({ sessionId: '' });
    const start = $testid<HTMLButtonElement>('monitor-start');
    expect(start?.disabled).toBe(true);
    expect(start?.textContent?.trim()).toBe('No active session');
    expect(text('monitor-empty')).toBe('System monitoring is not active. Connect to the host first to enable monitoring.');
  });

  it('a reading after "stale" shows polling again (recovery is not announced otherwise)', () => {
    show();
    status('stale', 'poll produced no output');
    update();
    expect(text('monitor-status')).toBe('● Polling');
  });

  it('opened while the poller runs, before its first reading, it waits instead of reading "Stopped"', async () => {
    show({}, { 'MonitorService.MonitorIsActive': () => true });
    await settle();
    expect($testid('monitor-view')?.dataset['state']).toBe('polling');
    expect(text('monitor-empty')).toBe('Waiting for first reading…');
    expect(b.calls.find((c) => c.op === 'MonitorService.MonitorIsActive')?.args).toEqual([HOST]);
  });

  it('a status that arrives before the answer wins over it', async () => {
    let answer: (v: boolean) => void = () => undefined;
    show({}, { 'MonitorService.MonitorIsActive': () => new Promise<boolean>((r) => (answer = r)) });
    status('error', 'agent deployment failed');
    answer(true);
    await settle();
    expect($testid('monitor-view')?.dataset['state']).toBe('error');
  });

  it('waits for the first reading while deploying or polling', () => {
    show();
    status('deploying');
    expect(text('monitor-empty')).toBe('Waiting for first reading…');
  });

  it('leaves only its own listeners', () => {
    show();
    const other = b.on(`monitor:update:${HOST}`, () => undefined);
    void unmount(root!);
    root = null;
    expect(b.listenerCount(`monitor:update:${HOST}`)).toBe(1);
    expect(b.listenerCount(`monitor:status:${HOST}`)).toBe(0);
    other();
  });
});

describe('overview', () => {
  it('shows gauges for CPU, memory and each disk, and a row per interface', () => {
    show();
    update({
      disks: [
        { ...reading(HOST).disks[0]!, mount: '/data', usedPct: 80 },
        { ...reading(HOST).disks[0]!, mount: '', device: '/dev/sdb', usedPct: 92 },
      ],
      network: [
        { interface: 'eth0', type: 'ethernet', recvBytesS: 1536, sentBytesS: 0.5 },
        { interface: 'tun0', type: 'unknown', recvBytesS: 0, sentBytesS: 0 },
      ],
    });
    expect(text('monitor-gauge-cpu')).toBe('13% CPU');
    expect(text('monitor-gauge-mem')).toBe('25% Memory 2.0 GB / 8.0 GB');
    expect($all('monitor-gauge-disk').map((g) => [g.querySelector('.label')?.textContent, g.dataset['level']])).toEqual([
      ['/data', 'warning'],
      ['/dev/sdb', 'critical'],
    ]);
    expect($all('monitor-net-row').map((r) => r.textContent?.replace(/\s+/g, ' ').trim())).toEqual([
      'eth0 (ethernet) ↓ 1.5 KB/s ↑ 0.5 B/s',
      'tun0 ↓ 0 B/s ↑ 0 B/s',
    ]);
    expect(store.get(HOST).history).toHaveLength(1);
  });

  it('leaves out sections without entries', () => {
    show();
    update({ disks: [], network: [] });
    expect($testid('monitor-section-system')).not.toBeNull();
    expect($testid('monitor-section-disks')).toBeNull();
    expect($testid('monitor-section-network')).toBeNull();
  });
});

describe('stats', () => {
  it('draws history lines, disk bars in their colours and the network lines from the second reading on', () => {
    show();
    update({ network: [] });
    $testid('monitor-toggle-view')?.click();
    flushSync();
    expect($testid('monitor-toggle-view')?.textContent?.trim()).toBe('Overview');
    expect($testid('monitor-spark-net')).toBeNull();
    update({
      cpuUsagePercent: 95,
      disks: [
        { ...reading(HOST).disks[0]!, usedPct: 80, readBytesS: 2048, writeBytesS: 0 },
        { ...reading(HOST).disks[0]!, mount: '/boot', usedPct: 92 },
      ],
    });
    expect($testid('monitor-spark-cpu')?.dataset['level']).toBe('critical');
    expect(text('monitor-stat-cpu')).toBe('CPU 95.0%');
    expect(text('monitor-stat-mem')).toBe('Memory 2.0 GB / 8.0 GB (25.0%)');
    expect($all('monitor-disk-row').map((r) => r.textContent?.replace(/\s+/g, ' ').trim())).toEqual([
      '/ 40.0 GB / 100.0 GB (80.0%) · ↓2.0 KB/s ↑0 B/s',
      '/boot 40.0 GB / 100.0 GB (92.0%)',
    ]);
    expect($all('monitor-disk-bar').map((bar) => [bar.dataset['level'], bar.style.width])).toEqual([
      ['warning', '80%'],
      ['critical', '92%'],
    ]);
    expect($testid('monitor-spark-net')).not.toBeNull();
    expect($testid('monitor-spark-net')?.dataset['level']).toBe('normal');
  });
});

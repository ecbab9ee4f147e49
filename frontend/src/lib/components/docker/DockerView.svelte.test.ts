// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../../i18n';
import { $all as all, $testid as testid, fakeBridge, settle, type FakeBridge, type Handler } from '../../../test-utils/fakeBridge';
import { deferred } from '../../../test-utils/deferred';
import type { Container } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import { dockerWatchStore } from '../../docker/dockerWatchStore.svelte';
import DockerView, { WATCH_REFRESH_MS } from './DockerView.svelte';

const container = (name: string, state: string, extra: Partial<Container> = {}): Container => ({
  id: `id-${name}`,
  name,
  image: `${name}:latest`,
  state,
  status: state === 'running' ? 'Up 2 hours' : 'Exited (0) 1 day ago',
  ports: [],
  createdAt: 1000,
  command: '',
  ...extra,
});

const LIST: Container[] = [
  container('old-job', 'exited'),
  container('web', 'running', {
    status: 'Up 2 weeks (unhealthy)',
    ports: [
      { ip: '0.0.0.0', privatePort: 8080, publicPort: 8083, type: 'tcp' },
      { ip: '::', privatePort: 8080, publicPort: 8083, type: 'tcp' },
    ],
  }),
  container('cache', 'paused'),
];

let root: Record<string, unknown> | null = null;
let props: { hostId: number; sessionId: string; visible: boolean; watched: string[]; onopenlogs: (c: Container) => void; onopenshell: (c: Container) => void };
let opened: string[];

function available(extra: Record<string, Handler> = {}): Record<string, Handler> {
  return {
    'DockerService.CheckDockerAvailable': () => ({ available: true, serverVersion: '27.1.0' }),
    'DockerService.DockerListContainers': () => LIST,
    ...extra,
  };
}

async function show(handlers: Record<string, Handler>, initial: Partial<typeof props> = {}): Promise<FakeBridge> {
  const b = fakeBridge(handlers);
  setBridge(b);
  opened = [];
  const next = $state({
    hostId: 4,
    sessionId: 's1',
    visible: true,
    watched: [],
    onopenlogs: (c: Container) => opened.push(`logs:${c.name}`),
    onopenshell: (c: Container) => opened.push(`shell:${c.name}`),
    ...initial,
  });
  props = next;
  root = mount(DockerView, { target: document.body, props });
  await settle();
  return b;
}

const rowNames = () => all('docker-row').map((r) => r.dataset.name);
const row = (name: string) => all('docker-row').find((r) => r.dataset.name === name) ?? null;
const inRow = (name: string, id: string) => row(name)?.querySelector<HTMLElement>(`[data-testid="${id}"]`) ?? null;

beforeEach(() => setLocale('en'));

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  document.body.innerHTML = '';
  dockerWatchStore.clear(4);
  vi.useRealTimers();
});

describe('DockerView states', () => {
  it('probes, lists the containers running first, and shows ports, status chip and version', async () => {
    const b = await show(available());
    expect(b.calls.slice(0, 2)).toEqual([
      { op: 'DockerService.CheckDockerAvailable', args: [4, 's1'] },
      { op: 'DockerService.DockerListContainers', args: [4, 's1', true] },
    ]);
    expect(rowNames()).toEqual(['web', 'cache', 'old-job']);
    expect(all('docker-port', row('web') ?? undefined).map((p) => p.textContent)).toEqual(['8083:8080']);
    expect(inRow('web', 'docker-status')?.textContent).toBe('Up 2 weeks');
    expect(inRow('web', 'docker-chip')?.textContent).toBe('FAIL');
    expect(inRow('old-job', 'docker-chip')).toBeNull();
    expect(testid('docker-version')?.textContent).toBe('v27.1.0');
  });

  it('shows the backend explanation as given when Docker is not available, and Retry probes again', async () => {
    const reason = 'permission denied while trying to connect to the Docker daemon socket at unix:///var/run/docker.sock';
    const b = await show({ 'DockerService.CheckDockerAvailable': () => ({ available: false, error: reason }) });
    expect(testid('docker-unavailable')?.textContent).toContain('Docker is not running on this host.');
    expect(testid('docker-reason')?.textContent).toBe(reason);
    expect(b.ops()).not.toContain('DockerService.DockerListContainers');
    testid('docker-retry')?.click();
    await settle();
    expect(b.ops().filter((op) => op === 'DockerService.CheckDockerAvailable')).toHaveLength(2);
  });

  it('shows a failed probe as an error with its text', async () => {
    await show({ 'DockerService.CheckDockerAvailable': () => Promise.reject(new Error('docker: no ssh session: gone')) });
    expect(testid('docker-error')?.textContent).toContain('Failed to connect to Docker.');
    expect(testid('docker-reason')?.textContent).toBe('docker: no ssh session: gone');
  });

  it('asks for a connection without a session and calls nothing', async () => {
    const b = await show(available(), { sessionId: '' });
    expect(testid('docker-no-session')?.textContent).toBe('Connect to a host first.');
    expect(b.calls).toEqual([]);
  });

  it('follows the availability event: unavailable, then available again', async () => {
    const b = await show(available());
    b.emit('docker:available:4', { available: false, error: 'daemon gone' });
    expect(testid('docker-reason')?.textContent).toBe('daemon gone');
    b.emit('docker:available:4', { available: true });
    await settle();
    expect(rowNames()).toEqual(['web', 'cache', 'old-job']);
  });

  it('lists only running, paused and restarting containers with "show stopped" off', async () => {
    await show(available({ 'DockerService.DockerListContainers': () => [container('old-job', 'exited')] }));
    const box = testid<HTMLInputElement>('docker-show-stopped');
    box?.click();
    flushSync();
    expect(testid('docker-empty')?.textContent).toBe('No running containers.');
  });
});

describe('DockerView statistics', () => {
  it('runs the poller only while the tab is shown and fills the statistics from its event', async () => {
    const b = await show(available());
    expect(b.calls.filter((c) => c.op === 'DockerService.DockerStartStats')).toEqual([{ op: 'DockerService.DockerStartStats', args: [4, 's1', 3000] }]);
    b.emit('docker:stats:4', { 'id-web': { id: 'id-web', cpu: 3.14, memMB: 99.6, memLimitMB: 512, netRxMB: 0, netTxMB: 0 } });
    expect(inRow('web', 'docker-stats')?.textContent).toBe('3.1% · 100M');
    props.visible = false;
    flushSync();
    expect(b.ops().at(-1)).toBe('DockerService.DockerStopStats');
    props.visible = true;
    await settle();
    expect(b.ops().filter((op) => op === 'DockerService.DockerStartStats')).toHaveLength(2);
  });
});

describe('DockerView actions', () => {
  it('ignores clicks while an action is in flight, then reloads the list', async () => {
    const stop = deferred<void>();
    const b = await show(available({ 'DockerService.DockerStopContainer': () => stop.promise }));
    inRow('web', 'docker-stop')?.click();
    flushSync();
    expect(inRow('web', 'docker-busy')).not.toBeNull();
    inRow('web', 'docker-stop')?.click();
    expect(b.calls.filter((c) => c.op === 'DockerService.DockerStopContainer')).toEqual([{ op: 'DockerService.DockerStopContainer', args: [4, 's1', 'id-web'] }]);
    const lists = b.ops().filter((op) => op === 'DockerService.DockerListContainers').length;
    stop.resolve();
    await settle();
    expect(b.ops().filter((op) => op === 'DockerService.DockerListContainers')).toHaveLength(lists + 1);
    expect(inRow('web', 'docker-busy')).toBeNull();
  });

  it('offers the buttons of each state and shows a failed action as the error text', async () => {
    await show(available({ 'DockerService.DockerUnpauseContainer': () => Promise.reject(new Error('cannot unpause')) }));
    expect(inRow('web', 'docker-pause')).not.toBeNull();
    expect(inRow('cache', 'docker-unpause')).not.toBeNull();
    expect(inRow('old-job', 'docker-start')).not.toBeNull();
    expect(inRow('old-job', 'docker-stop')).toBeNull();
    expect(inRow('old-job', 'docker-shell')).toBeNull();
    inRow('web', 'docker-logs')?.click();
    inRow('web', 'docker-shell')?.click();
    expect(opened).toEqual(['logs:web', 'shell:web']);
    inRow('cache', 'docker-unpause')?.click();
    await settle();
    expect(testid('docker-reason')?.textContent).toBe('cannot unpause');
  });
});

describe('DockerView watching', () => {
  it('saves the watched names and publishes their states; the saved-list event replaces them', async () => {
    const b = await show(available(), { watched: ['cache'] });
    expect(dockerWatchStore.get(4)).toEqual([{ name: 'cache', state: 'paused' }]);
    inRow('web', 'docker-watch')?.click();
    flushSync();
    expect(b.calls.at(-1)).toEqual({ op: 'App.SaveHostWatchedContainers', args: [4, ['cache', 'web']] });
    expect(dockerWatchStore.get(4)).toEqual([
      { name: 'cache', state: 'paused' },
      { name: 'web', state: 'running' },
    ]);
    b.emit('docker:watched-changed', [4, ['old-job']]);
    expect(inRow('old-job', 'docker-watch')?.getAttribute('aria-pressed')).toBe('true');
    expect(inRow('web', 'docker-watch')?.getAttribute('aria-pressed')).toBe('false');
    b.emit('docker:watched-changed', [5, ['web']]);
    expect(inRow('web', 'docker-watch')?.getAttribute('aria-pressed')).toBe('false');
  });

  it('refreshes the watched states every 30 seconds while hidden', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const states = ['running', 'exited'];
    let n = 0;
    const b = await show(
      available({ 'DockerService.DockerListContainers': () => [container('web', states[Math.min(n++, 1)] ?? 'exited')] }),
      { visible: false, watched: ['web'] },
    );
    expect(b.ops().slice(0, 2)).toEqual(['DockerService.CheckDockerAvailable', 'DockerService.DockerListContainers']);
    expect(dockerWatchStore.get(4)).toEqual([{ name: 'web', state: 'running' }]);
    vi.advanceTimersByTime(WATCH_REFRESH_MS);
    await settle();
    expect(dockerWatchStore.get(4)).toEqual([{ name: 'web', state: 'exited' }]);
    expect(b.ops()).not.toContain('DockerService.DockerStartStats');
  });
});

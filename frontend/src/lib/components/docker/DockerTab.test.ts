// @vitest-environment jsdom
// The Docker tabs inside a host workspace: container tabs open once per
// container; beside the workspace, Docker is probed for the overview and the
// host's client is let go when the workspace closes.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setLocale } from '../../../i18n';
import { $testid, fakeBridge, settle, type FakeBridge } from '../../../test-utils/fakeBridge';
import type { Container } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import { connectionStore } from '../../connection/connectionStore.svelte';
import { dockerAvailability } from '../../docker/dockerAvailability.svelte';
import { HostTabsStore } from '../../workspace/hostTabsStore.svelte';
import { PaneFlashStore } from '../../workspace/paneFlashStore.svelte';
import { PaneZoomStore } from '../../workspace/paneZoomStore.svelte';
import HostWorkspace from '../hostTabs/HostWorkspace.svelte';
import { ViewRegistry } from '../hostTabs/registry';
import DockerHostProbe from './DockerHostProbe.svelte';
import DockerLogsTab from './DockerLogsTab.svelte';
import DockerTab from './DockerTab.svelte';

const WEB: Container = { id: 'c0ffee', name: 'web', image: 'nginx', state: 'running', status: 'Up 1 hour', ports: [], createdAt: 1, command: '' };

let root: Record<string, unknown> | null = null;
let store: HostTabsStore;
let b: FakeBridge;
const CONN_TAB = 'conn-tab';

beforeEach(async () => {
  setLocale('en');
  b = fakeBridge({
    'DockerService.CheckDockerAvailable': () => ({ available: true, serverVersion: '27.0' }),
    'DockerService.DockerListContainers': () => [WEB],
  });
  setBridge(b);
  const form = { id: 1, name: 'box', hostName: 'box.lan', port: 22, username: 'ann', authMethod: 'password' as const };
  connectionStore.states.apply(CONN_TAB, { type: 'connecting', form });
  connectionStore.states.apply(CONN_TAB, { type: 'connected', sessionId: 's1', form, security: null, facts: {}, connectedAt: new Date().toISOString() });
  store = new HostTabsStore();
  store.openTab(1, { kind: 'docker' });
  const registry = new ViewRegistry();
  registry.register('docker', DockerTab);
  registry.register('dockerLogs', DockerLogsTab);
  root = mount(HostWorkspace, {
    target: document.body,
    props: { hostId: 1, store, zoom: new PaneZoomStore(), flash: new PaneFlashStore(), registry, openOverview: false },
  });
  await settle();
});

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  connectionStore.states.remove(CONN_TAB);
  document.body.innerHTML = '';
});

const rowButton = (id: string) => $testid(id, document.querySelector('[data-testid="tab-view"][data-kind="docker"]') ?? document);

describe('Docker tabs in a workspace', () => {
  it('opens one log tab per container and returns to it on a second click', async () => {
    rowButton('docker-logs')?.click();
    await settle();
    store.activateTab(1, store.findTabByKind(1, 'docker')?.id ?? '');
    await settle();
    rowButton('docker-logs')?.click();
    await settle();
    const logs = store.getWorkspace(1)?.tabs.filter((t) => t.kind === 'dockerLogs') ?? [];
    expect(logs.map((t) => [t.id, t.title, t.state])).toEqual([['dockerlogs:1:c0ffee', 'web', { containerId: 'c0ffee', containerName: 'web' }]]);
    expect(store.getWorkspace(1)?.activeTabId).toBe('dockerlogs:1:c0ffee');
    expect(b.calls.filter((c) => c.op === 'DockerService.DockerStreamLogs')).toEqual([
      { op: 'DockerService.DockerStreamLogs', args: [1, 's1', 'c0ffee', '200'] },
    ]);
  });

  it('marks the shell button once the container has a shell tab, and opens that tab again', async () => {
    expect(rowButton('docker-shell')?.title).toBe('Shell');
    rowButton('docker-shell')?.click();
    flushSync();
    store.activateTab(1, store.findTabByKind(1, 'docker')?.id ?? '');
    await settle();
    expect(rowButton('docker-shell')?.title).toBe('A shell is open for this container — click to return to it');
    rowButton('docker-shell')?.click();
    flushSync();
    expect(store.getWorkspace(1)?.tabs.filter((t) => t.kind === 'dockerShell').map((t) => t.id)).toEqual(['dockershell:1:c0ffee']);
    expect(store.getWorkspace(1)?.activeTabId).toBe('dockershell:1:c0ffee');
  });

  it('probes Docker for the overview when connected, and disconnects the host client when the workspace goes', async () => {
    const probe = mount(DockerHostProbe, { target: document.body, props: { hostId: 1 } });
    await settle();
    expect(b.calls.filter((c) => c.op === 'DockerService.CheckDockerAvailable').at(-1)?.args).toEqual([1, 's1']);
    expect(dockerAvailability.get(1)).toEqual({ available: true, reason: '' });
    void unmount(probe);
    expect(b.calls.at(-1)).toEqual({ op: 'DockerService.DockerDisconnect', args: [1] });
    expect(dockerAvailability.get(1)).toBeUndefined();
  });
});

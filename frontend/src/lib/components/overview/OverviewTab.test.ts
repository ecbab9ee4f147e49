// @vitest-environment jsdom
// The Overview tab fed from the workspace: the host's live session and the
// application key reach the offers, and what they change is read again.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import type { Host } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import { connectionStore } from '../../connection/connectionStore.svelte';
import { appKeyStore } from '../../stores/appKeyStore.svelte';
import { testHost } from '../../../test-utils/hosts';
import { $testid, fakeBridge, settle, waitFor, type Handler } from '../../../test-utils/fakeBridge';
import OverviewWithHosts from './fixtures/OverviewWithHosts.svelte';
import { hostTabsStore } from '../../workspace/hostTabsStore.svelte';
import { setHostActions } from '../../workspace/hostActions';

let root: Record<string, unknown> | null = null;
const tabs: string[] = [];

function connect(tabId: string, host: Host, sessionId: string): void {
  const form = { id: host.id, name: host.name, hostName: host.hostName, port: host.port, username: host.username, authMethod: host.authMethod };
  connectionStore.states.apply(tabId, { type: 'connecting', form });
  connectionStore.states.apply(tabId, { type: 'connected', sessionId, form, security: null, facts: {}, connectedAt: new Date().toISOString() });
  tabs.push(tabId);
  flushSync();
}

function show(host: Host, handlers: Record<string, Handler>) {
  const b = fakeBridge(handlers);
  setBridge(b);
  const reloads = { n: 0 };
  root = mount(OverviewWithHosts, {
    target: document.body,
    props: { hosts: [host], hostId: host.id, reload: async () => void reloads.n++ },
  });
  flushSync();
  return { b, reloads };
}

const keyExists = { exists: true, fingerprint: 'SHA256:k', publicKeyLine: 'ssh-ed25519 AAAA korvane', privatePath: '/k', publicPath: '/k.pub' };

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  for (const id of tabs.splice(0)) connectionStore.states.remove(id);
  appKeyStore.exists = null;
  setHostActions(null);
  setBridge(fakeBridge());
  document.body.innerHTML = '';
});

describe('OverviewTab', () => {
  it('asks whether the key exists once the host connects, and installs through the live session', async () => {
    const host = testHost({ authMethod: 'password', cachedOs: 'Debian' });
    const { b } = show(host, {
      'App.GetAppKeyStatus': () => keyExists,
      'App.InstallAppKeyOnHost': () => ({ keyWorks: false, switchedToKey: false, detail: 'nope' }),
    });
    await settle();
    expect(b.ops()).not.toContain('App.GetAppKeyStatus');
    connect('t-1', host, 'sess-9');
    const install = await waitFor(() => $testid('key-offer-install'));
    install.click();
    await waitFor(() => $testid('key-offer-result'));
    expect(b.calls.filter((c) => c.op === 'App.InstallAppKeyOnHost').map((c) => c.args)).toEqual([['sess-9']]);
    expect(b.ops().filter((op) => op === 'App.GetAppKeyStatus')).toHaveLength(1);
  });

  it('without a key there is no key offer', async () => {
    const host = testHost({ authMethod: 'password', cachedOs: 'Debian' });
    const { b } = show(host, { 'App.GetAppKeyStatus': () => ({ ...keyExists, exists: false }) });
    connect('t-2', host, 'sess-2');
    await waitFor(() => b.ops().includes('App.GetAppKeyStatus'));
    await settle();
    expect($testid('key-offer')).toBeNull();
  });

  it('a finished scan reads the hosts again', async () => {
    const host = testHost({ authMethod: 'key' });
    const { reloads } = show(host, { 'App.ScanRemoteSystem': () => ({ status: 'ok', os: 'Alpine' }) });
    connect('t-3', host, 'sess-3');
    (await waitFor(() => $testid('scan-offer-examine'))).click();
    await waitFor(() => reloads.n === 1);
    expect($testid('scan-offer')).toBeNull();
  });

  // Connect goes through the saved layout first; Disconnect is the host-wide one.
  it.each<[string, boolean, number]>([
    ['a saved layout with a shell takes over connecting', true, 0],
    ['without one the overview opens its own shell', false, 1],
  ])('%s', async (_, restored, shellsOpened) => {
    const host = testHost({ id: 41, authMethod: 'key' });
    const asked: number[] = [];
    setHostActions({
      restoreOnConnect: async (h) => (asked.push(h.id), restored),
      disconnectHost: async () => undefined,
    });
    show(host, {});
    hostTabsStore.openWorkspace(host.id);
    const before = hostTabsStore.getWorkspace(host.id)?.tabs.filter((t) => t.kind === 'shell').length ?? 0;
    (await waitFor(() => $testid('overview-connect'))).click();
    await waitFor(() => asked.length === 1);
    await settle();
    const after = hostTabsStore.getWorkspace(host.id)?.tabs.filter((t) => t.kind === 'shell') ?? [];
    expect(asked).toEqual([41]);
    expect(after.length - before).toBe(shellsOpened);
    for (const tab of after) hostTabsStore.closeTab(host.id, tab.id);
  });

  it('Disconnect hands the whole host to the main window', async () => {
    const host = testHost({ id: 42, authMethod: 'key' });
    const gone: number[] = [];
    setHostActions({ restoreOnConnect: async () => false, disconnectHost: async (id) => void gone.push(id) });
    show(host, {});
    connect('t-42', host, 'sess-42');
    (await waitFor(() => $testid('overview-disconnect'))).click();
    await waitFor(() => gone.length === 1);
    expect(gone).toEqual([42]);
    expect(connectionStore.get('t-42')?.status).toBe('connected');
  });
});

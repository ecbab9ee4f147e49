// @vitest-environment jsdom
// The main window's frame on a fake backend: the lasting listeners that keep
// the host list current ("host:connected", "host:created"), the title bar's
// Help button and the "Connect first" rule on a workspace's "+".
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLocale, type LocaleCode } from '../i18n';
import type { Host } from '../lib/bridge/models';
import { setBridge } from '../lib/bridge/runtime';
import { SITE } from '../lib/components/settings/siteLinks';
import { connectionStore } from '../lib/connection/connectionStore.svelte';
import { HostListStore } from '../lib/stores/hostListStore.svelte';
import { MainWindow } from '../lib/stores/mainWindow.svelte';
import { defaultThemeSettings, themeStore } from '../lib/stores/themeStore.svelte';
import { toasts } from '../lib/stores/toastStore.svelte';
import { hostTabsStore } from '../lib/workspace/hostTabsStore.svelte';
import { $all, $testid, fakeBridge, settingsHandlers, settle, waitFor, type FakeBridge, type Handler } from '../test-utils/fakeBridge';
import { testHost } from '../test-utils/hosts';
import App from './App.svelte';

let root: Record<string, unknown> | null = null;

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  for (const c of connectionStore.getConnections()) connectionStore.states.remove(c.tabId);
  for (const id of [...hostTabsStore.workspaces.keys()]) hostTabsStore.closeWorkspace(id);
  themeStore.settings = defaultThemeSettings();
  setBridge(fakeBridge());
  toasts.reset();
  localStorage.clear();
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

async function start(hosts: () => Host[], settings: Record<string, string> = {}, extra: Record<string, Handler> = {}): Promise<{ b: FakeBridge; main: MainWindow }> {
  setLocale('en');
  const b = fakeBridge({
    ...settingsHandlers(settings),
    'App.GetVersion': () => '1.10.0',
    'App.HasMasterPassword': () => false,
    'App.GetStartupProblem': () => ({ kind: '', path: '' }),
    'App.GetHosts': () => hosts(),
    'App.GetGroups': () => [],
    'App.GetSSHKeys': () => [],
    'App.GetAppKeyStatus': () => ({ exists: true, fingerprint: '', publicKeyLine: '', privatePath: '', publicPath: '' }),
    'App.SSHConnect': () => new Promise(() => undefined),
    ...extra,
  });
  setBridge(b);
  const main = new MainWindow();
  root = mount(App, { target: document.body, props: { splash: false, main } });
  await settle();
  return { b, main };
}

const sidebarNames = () => $all('sidebar-host').map((row) => row.textContent?.replace(/\s+/g, ' ').trim() ?? '');

describe('the host list follows the backend', () => {
  it('"host:connected" moves a host to the top of "Last used" without a reload', async () => {
    const hosts = [
      testHost({ name: 'alpha', lastConnectedAt: '2026-12-01T10:00:00Z' }),
      testHost({ name: 'beta', lastConnectedAt: '2026-11-01T10:00:00Z' }),
      testHost({ name: 'gamma' }),
    ];
    const { b } = await start(() => hosts, { host_sort: 'lastUsed' });
    await waitFor(() => sidebarNames().length === 3);
    expect(sidebarNames().map((n) => n.split(' ')[0])).toEqual(['alpha', 'beta', 'gamma']);
    const reloads = b.ops().filter((op) => op === 'App.GetHosts').length;
    b.emit('host:connected', [hosts[2]!.id, '2026-12-16T08:00:00Z']);
    expect(sidebarNames().map((n) => n.split(' ')[0])).toEqual(['gamma', 'alpha', 'beta']);
    expect(b.ops().filter((op) => op === 'App.GetHosts')).toHaveLength(reloads);
  });

  it('"host:created" reloads the list, then opens the new host', async () => {
    const hosts = [testHost({ name: 'old' })];
    const { b } = await start(() => hosts);
    const made = testHost({ name: 'new' });
    hosts.push(made);
    b.emit('host:created', made.id);
    await waitFor(() => hostTabsStore.activeHostId === made.id);
    expect(sidebarNames().some((n) => n.startsWith('new'))).toBe(true);
  });
});

describe('host:connected data', () => {
  const store = () => {
    const s = new HostListStore({ hosts: async () => [], groups: async () => [], keys: async () => [] });
    s.hosts = [testHost({ id: 501, name: 'a' }), testHost({ id: 502, name: 'b', lastConnectedAt: '2026-01-01T00:00:00Z' })];
    return s;
  };
  it.each<[string, unknown, Record<number, string | undefined>]>([
    ['a listed host gets the stamp', [501, '2026-12-16T08:00:00Z'], { 501: '2026-12-16T08:00:00Z', 502: '2026-01-01T00:00:00Z' }],
    ['an unlisted host changes nothing', [999, '2026-12-16T08:00:00Z'], { 501: undefined, 502: '2026-01-01T00:00:00Z' }],
    ['no stamp changes nothing', [502, ''], { 501: undefined, 502: '2026-01-01T00:00:00Z' }],
    ['a bare id changes nothing', 502, { 501: undefined, 502: '2026-01-01T00:00:00Z' }],
    ['a text id changes nothing', ['502', '2026-12-16T08:00:00Z'], { 501: undefined, 502: '2026-01-01T00:00:00Z' }],
  ])('%s', (_, data, expected) => {
    const s = store();
    s.stampConnected(data);
    expect(Object.fromEntries(s.hosts.map((h) => [h.id, h.lastConnectedAt]))).toEqual(expected);
  });
});

describe('the title bar', () => {
  it.each<[LocaleCode, string]>([
    ['en', 'en'],
    ['de', 'de'],
    ['bv', 'de'],
    ['pt', 'en'],
  ])('Help in %s opens the %s quick-start page through the launcher', async (locale, language) => {
    const { b } = await start(() => [], { locale });
    const help = $testid('titlebar-help')!;
    help.click();
    flushSync();
    await settle();
    expect(b.calls.filter((c) => c.op === 'App.OpenExternalURL').map((c) => c.args)).toEqual([[`${SITE}/${language}/quick-start`]]);
  });
});

describe('a workspace\'s "+"', () => {
  it('says "Connect first" until the host has a connection, then opens shells', async () => {
    const host = testHost({ name: 'lab' });
    await start(() => [host]);
    hostTabsStore.openWorkspace(host.id);
    flushSync();
    const plus = await waitFor(() => $testid<HTMLButtonElement>('pane-new-terminal'));
    expect(plus.disabled).toBe(true);
    expect(plus.title).toBe('Connect first to open a new shell.');

    // Any connection record of the host counts, also one still connecting.
    const form = { id: host.id, name: host.name, hostName: host.hostName, port: host.port, username: host.username, authMethod: host.authMethod };
    connectionStore.states.apply('elsewhere', { type: 'connecting', form });
    flushSync();
    expect($testid<HTMLButtonElement>('pane-new-terminal')?.disabled).toBe(false);
    $testid('pane-new-terminal')!.click();
    flushSync();
    expect(hostTabsStore.getWorkspace(host.id)?.tabs.filter((t) => t.kind === 'shell')).toHaveLength(1);
  });
});

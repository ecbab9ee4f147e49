// The main window mounted on a fake backend, for tests of what happens
// across its tabs: one saved host, dials that never finish (tests set the
// connection states themselves), and a clean slate afterwards.

import { flushSync, mount, unmount } from 'svelte';
import { vi } from 'vitest';
import { setLocale } from '../i18n';
import type { Host } from '../lib/bridge/models';
import { setBridge } from '../lib/bridge/runtime';
import { connectionStore } from '../lib/connection/connectionStore.svelte';
import { sftpStore } from '../lib/sftp/sftpStore.svelte';
import { toasts } from '../lib/stores/toastStore.svelte';
import { hostTabsStore } from '../lib/workspace/hostTabsStore.svelte';
import App from '../roots/App.svelte';
import { fakeBridge, settingsHandlers, settle, type FakeBridge, type Handler } from './fakeBridge';
import { testHost } from './hosts';

export function mainWindowHarness(host: Host) {
  const form = { id: host.id, name: host.name, hostName: host.hostName, port: host.port, username: host.username, authMethod: host.authMethod };
  let root: Record<string, unknown> | null = null;

  async function start(extra: Record<string, Handler> = {}): Promise<FakeBridge> {
    setLocale('en');
    const bridge = fakeBridge({
      ...settingsHandlers({}),
      'App.GetVersion': () => '1.10.0',
      'App.HasMasterPassword': () => false,
      'App.GetStartupProblem': () => ({ kind: '', path: '' }),
      'App.GetHosts': () => [host],
      'App.GetHost': () => host,
      'App.GetGroups': () => [],
      'App.GetSSHKeys': () => [],
      // Tabs opened here never finish dialling; the tests set their state.
      'App.SSHConnect': () => new Promise(() => undefined),
      'App.HostPasswordHeld': () => true,
      ...extra,
    });
    setBridge(bridge);
    root = mount(App, { target: document.body, props: { splash: false } });
    await settle();
    hostTabsStore.openWorkspace(host.id);
    flushSync();
    return bridge;
  }

  /** A connection state for a tab: connected on `sessionId`, or disconnected when null. */
  function connect(tabId: string, sessionId: string | null): void {
    connectionStore.states.apply(tabId, { type: 'connecting', form });
    if (sessionId === null) connectionStore.states.apply(tabId, { type: 'disconnected' });
    else connectionStore.states.apply(tabId, { type: 'connected', sessionId, form, security: null, facts: {}, connectedAt: '' });
  }

  function stop(): void {
    if (root) void unmount(root);
    root = null;
    for (const c of connectionStore.getConnections()) connectionStore.states.remove(c.tabId);
    for (const id of [...hostTabsStore.workspaces.keys()]) hostTabsStore.closeWorkspace(id);
    for (const id of [...sftpStore.sessions.keys()]) sftpStore.destroy(id);
    setBridge(fakeBridge());
    toasts.reset();
    localStorage.clear();
    document.body.innerHTML = '';
    vi.restoreAllMocks();
  }

  return { form, start, connect, stop };
}

export { testHost };

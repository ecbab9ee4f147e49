// @vitest-environment jsdom
// The Files tab: which session it browses, and what it says without one.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Host } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import { connectionStore } from '../../connection/connectionStore.svelte';
import { sftpService } from '../../sftp/sftpService';
import { hostTabsStore } from '../../workspace/hostTabsStore.svelte';
import { $testid, fakeBridge, waitFor } from '../../../test-utils/fakeBridge';
import { testHost } from '../../../test-utils/hosts';
import SftpViewWithHosts from './fixtures/SftpViewWithHosts.svelte';

vi.mock('./SftpFileViewer.svelte', async () => ({ default: (await import('./fixtures/ViewerStub.svelte')).default }));

let root: Record<string, unknown> | null = null;
const connected: string[] = [];
const sessions: string[] = [];

function connect(tabId: string, host: Host, sessionId: string): void {
  const form = { id: host.id, name: host.name, hostName: host.hostName, port: host.port, username: host.username, authMethod: host.authMethod };
  connectionStore.states.apply(tabId, { type: 'connecting', form });
  connectionStore.states.apply(tabId, { type: 'connected', sessionId, form, security: null, facts: {}, connectedAt: new Date().toISOString() });
  connected.push(tabId);
  sessions.push(sessionId);
  flushSync();
}

function show(host: Host): string {
  setBridge(fakeBridge({ 'App.SFTPResolveHome': () => '/root', 'App.GetHost': () => host, 'App.SFTPList': () => [] }));
  hostTabsStore.openWorkspace(host.id);
  const tabId = hostTabsStore.openTab(host.id, { kind: 'sftp' });
  root = mount(SftpViewWithHosts, { target: document.body, props: { hosts: [host], hostId: host.id, tabId } });
  flushSync();
  return tabId;
}

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  for (const id of connected.splice(0)) connectionStore.states.remove(id);
  for (const s of sessions.splice(0)) sftpService.close(s);
  for (const id of [...hostTabsStore.workspaces.keys()]) hostTabsStore.closeWorkspace(id);
  document.body.innerHTML = '';
  setBridge(fakeBridge());
});

describe('SftpView', () => {
  it.each<[string, Partial<Host>, boolean, string, string]>([
    ['a host whose probe found no SFTP', { cachedSftp: 'no' }, true, 'sftp-unavailable', 'SFTP is not available on this host'],
    ['a host without a connection', {}, false, 'sftp-connect-first', 'Connect to a host first to browse files.'],
  ])('%s shows a note instead of the browser', (_name, fields, live, testid, text) => {
    const host = testHost(fields);
    show(host);
    if (live) connect('shell-1', host, 'sess-1');
    expect($testid(testid)?.textContent?.trim()).toBe(text);
    expect($testid('sftp-browser')).toBeNull();
  });

  it('browses the host connection the connection flow picks and writes its session into the tab state', async () => {
    const host = testHost();
    const tabId = show(host);
    connect('shell-1', host, 'sess-1');
    await waitFor(() => $testid('sftp-browser')?.dataset['session'] === 'sess-1');
    expect(hostTabsStore.findTab(host.id, tabId)?.state).toMatchObject({ sessionId: 'sess-1' });

    // A reconnect brings a new session: the tab follows it.
    connectionStore.states.remove('shell-1');
    connect('shell-2', host, 'sess-2');
    await waitFor(() => $testid('sftp-browser')?.dataset['session'] === 'sess-2');
    expect(hostTabsStore.findTab(host.id, tabId)?.state).toMatchObject({ sessionId: 'sess-2' });
  });
});

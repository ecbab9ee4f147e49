// @vitest-environment jsdom
// Files tabs in the main window: closing tabs ends a session's SFTP only
// once nothing uses it any more, and a closing shell takes its files tabs along.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../i18n';
import type { Host } from '../lib/bridge/models';
import { setBridge } from '../lib/bridge/runtime';
import { loadTerminal } from '../lib/components/terminal/lazyTerminal.svelte';
import { connectionStore } from '../lib/connection/connectionStore.svelte';
import { sftpStore } from '../lib/sftp/sftpStore.svelte';
import { toasts } from '../lib/stores/toastStore.svelte';
import { hostTabsStore } from '../lib/workspace/hostTabsStore.svelte';
import { fakeBridge, settingsHandlers, settle, type FakeBridge } from '../test-utils/fakeBridge';
import App from './App.svelte';

vi.mock('../lib/components/terminal/Terminal.svelte', async () => ({
  default: (await import('../lib/components/terminal/fixtures/TerminalProbe.svelte')).default,
}));
vi.mock('../lib/components/sftp/SftpFileViewer.svelte', async () => ({
  default: (await import('../lib/components/sftp/fixtures/ViewerStub.svelte')).default,
}));

const HOST: Host = {
  id: 5,
  name: 'files',
  hostName: 'files.example',
  port: 22,
  username: 'ann',
  authMethod: 'password',
  useAgent: false,
  x11Forwarding: false,
  sortOrder: 0,
  createdAt: '2024-01-01T00:00:00Z',
  updatedAt: '2024-01-01T00:00:00Z',
};
const FORM = { id: HOST.id, name: HOST.name, hostName: HOST.hostName, port: HOST.port, username: HOST.username, authMethod: HOST.authMethod };

beforeAll(async () => {
  await loadTerminal();
});

let root: Record<string, unknown> | null = null;

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  for (const c of connectionStore.getConnections()) connectionStore.states.remove(c.tabId);
  for (const id of [...hostTabsStore.workspaces.keys()]) hostTabsStore.closeWorkspace(id);
  for (const id of [...sftpStore.sessions.keys()]) sftpStore.destroy(id);
  setBridge(fakeBridge());
  toasts.reset();
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

async function start(): Promise<FakeBridge> {
  setLocale('en');
  const bridge = fakeBridge({
    ...settingsHandlers({}),
    'App.GetVersion': () => '1.10.0',
    'App.HasMasterPassword': () => false,
    'App.GetStartupProblem': () => ({ kind: '', path: '' }),
    'App.GetHosts': () => [HOST],
    'App.GetGroups': () => [],
    'App.GetSSHKeys': () => [],
    'App.SSHConnect': () => new Promise(() => undefined),
    'App.SFTPResolveHome': () => '/home/ann',
    'App.GetHost': () => HOST,
    'App.SFTPList': () => [],
  });
  setBridge(bridge);
  root = mount(App, { target: document.body, props: { splash: false } });
  await settle();
  hostTabsStore.openWorkspace(HOST.id);
  flushSync();
  return bridge;
}

function shellOn(id: string, sessionId: string): string {
  connectionStore.states.apply(id, { type: 'connecting', form: FORM });
  connectionStore.states.apply(id, { type: 'connected', sessionId, form: FORM, security: null, facts: {}, connectedAt: '' });
  hostTabsStore.openTab(HOST.id, { kind: 'shell', id, title: 'ann@files.example' });
  flushSync();
  return id;
}

function filesOn(sessionId: string): string {
  const id = hostTabsStore.openTab(HOST.id, { kind: 'sftp', state: { sessionId } });
  flushSync();
  return id;
}

async function closeTab(id: string): Promise<void> {
  const button = document.querySelector<HTMLElement>(`[data-testid="pane-tab"][data-tab-id="${id}"] [data-testid="pane-tab-close"]`);
  if (!button) throw new Error(`no close mark for ${id}`);
  button.click();
  flushSync();
  await settle();
}

const kinds = () => hostTabsStore.getWorkspace(HOST.id)?.tabs.map((t) => t.kind) ?? [];
const sftpCloses = (b: FakeBridge) => b.calls.filter((c) => c.op === 'App.SFTPClose').map((c) => c.args[0]);

describe('closing files tabs', () => {
  it('closing the shell whose session two files tabs use closes both and ends the SFTP session', async () => {
    const b = await start();
    const shell = shellOn('shell-1', 's1');
    filesOn('s1');
    filesOn('s1');
    await settle();
    expect(sftpStore.get('s1')).toBeDefined();

    await closeTab(shell);

    expect(kinds()).not.toContain('sftp');
    expect(sftpCloses(b)).toEqual(['s1']);
    expect(sftpStore.get('s1')).toBeUndefined();
  });

  it('closing one of two files tabs on a session keeps it; the last one ends it when no shell holds it', async () => {
    const b = await start();
    const first = filesOn('s9');
    const second = filesOn('s9');
    sftpStore.init('s9', '/home/ann');

    await closeTab(first);
    expect(sftpCloses(b)).toEqual([]);
    expect(sftpStore.get('s9')).toBeDefined();

    await closeTab(second);
    expect(sftpCloses(b)).toEqual(['s9']);
    expect(sftpStore.get('s9')).toBeUndefined();
  });
});

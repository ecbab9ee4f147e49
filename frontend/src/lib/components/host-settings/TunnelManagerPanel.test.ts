// @vitest-environment jsdom
// The tunnels of a host, on their own and as a tab of the host-settings
// window, against a fake backend that keeps the host's tunnels.
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../../i18n';
import HostSettingsWindow from '../../../roots/HostSettingsWindow.svelte';
import { $all, $testid, appError, fakeBridge, settle, settingsHandlers, type FakeBridge, type Handler } from '../../../test-utils/fakeBridge';
import { testHost } from '../../../test-utils/hosts';
import type { HostTunnelInfo } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import TunnelManagerPanel from './TunnelManagerPanel.svelte';

const HOST_ID = 3;

let root: Record<string, unknown> | null = null;

beforeEach(() => {
  setLocale('en');
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  setBridge(fakeBridge());
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

/**
 * A host whose tunnels the fake keeps: opening adds one on the session it
 * was asked on, closing removes it. `session` is what GetSessionIDForHost answers.
 */
function hostWith(initial: HostTunnelInfo[], session = 'sess-1', extra: Record<string, Handler> = {}): FakeBridge {
  let tunnels = [...initial];
  return fakeBridge({
    'App.SSHListHostTunnels': () => tunnels.map((t) => ({ ...t })),
    'App.GetSessionIDForHost': () => session,
    'App.SSHOpenTunnel': (sessionId, localPort, remoteHost, remotePort) => {
      tunnels = [...tunnels, { sessionId: sessionId as string, localPort: localPort as number, remoteHost: remoteHost as string, remotePort: remotePort as number, targetDown: false }];
      return localPort;
    },
    'App.SSHCloseTunnel': (sessionId, localPort) => {
      tunnels = tunnels.filter((t) => !(t.sessionId === sessionId && t.localPort === localPort));
    },
    ...extra,
  });
}

async function showPanel(b: FakeBridge): Promise<FakeBridge> {
  setBridge(b);
  root = mount(TunnelManagerPanel, { target: document.body, props: { hostId: HOST_ID } });
  await settle();
  return b;
}

const rows = () => $all('tunnel-row').map((r) => r.textContent?.replace(/\s+/g, ' ').trim());
const argsOf = (b: FakeBridge, op: string) => b.calls.filter((c) => c.op === op).map((c) => c.args);

function type(testid: string, value: string): void {
  const field = $testid<HTMLInputElement>(testid)!;
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

const down: HostTunnelInfo = { sessionId: 'sess-2', localPort: 5432, remoteHost: 'db.internal', remotePort: 5432, targetDown: true, targetError: 'Connection refused' };
const web: HostTunnelInfo = { sessionId: 'sess-1', localPort: 3000, remoteHost: 'localhost', remotePort: 3000, targetDown: false };

describe('the tunnel list', () => {
  it('lists every tunnel of the host by local port, marks an unreachable target, and closes through the carrying session', async () => {
    const b = await showPanel(hostWith([down, web]));
    expect(rows()).toEqual(['localhost:3000 → localhost:3000', 'localhost:5432 → db.internal:5432 nothing answers on the server']);
    expect($testid('tunnel-down')?.title).toBe('Connection refused');

    $all('tunnel-row')[1]!.querySelector<HTMLElement>('[data-testid="tunnel-close"]')!.click();
    await settle();
    expect(argsOf(b, 'App.SSHCloseTunnel')).toEqual([['sess-2', 5432]]);
    expect(rows()).toEqual(['localhost:3000 → localhost:3000']);
  });

  it('follows "tunnels:changed" and stops when it goes', async () => {
    let list: HostTunnelInfo[] = [];
    const b = await showPanel(fakeBridge({ 'App.SSHListHostTunnels': () => list }));
    expect($testid('tunnel-empty')?.textContent).toBe('No tunnels are open on this host.');
    list = [web];
    b.emit('tunnels:changed');
    await settle();
    expect(rows()).toEqual(['localhost:3000 → localhost:3000']);
    unmount(root!);
    root = null;
    expect(b.listenerCount('tunnels:changed')).toBe(0);
  });

  it('shows a failed close', async () => {
    const b = await showPanel(hostWith([web], 'sess-1', { 'App.SSHCloseTunnel': () => Promise.reject(appError('SSH_000', 'session not found')) }));
    $testid('tunnel-close')!.click();
    await settle();
    expect($testid('tunnel-list-error')?.textContent).toBe('SSH_000: SSH connection failed (session not found)');
    expect(argsOf(b, 'App.SSHCloseTunnel')).toHaveLength(1);
  });
});

describe('adding a tunnel', () => {
  it('starts with localhost and 8080 twice; Add is enabled only while both ports are whole numbers from 1 to 65535', async () => {
    await showPanel(hostWith([]));
    expect([$testid<HTMLInputElement>('tunnel-remote-host')?.value, $testid<HTMLInputElement>('tunnel-remote-port')?.value, $testid<HTMLInputElement>('tunnel-add-local-port')?.value]).toEqual([
      'localhost',
      '8080',
      '8080',
    ]);
    const cases: Array<[string, string, boolean]> = [
      ['8080', '8080', true],
      ['0', '8080', false],
      ['8080', '65536', false],
      ['80.5', '8080', false],
      ['', '8080', false],
      ['1', '65535', true],
    ];
    const seen = cases.map(([remote, local]) => {
      type('tunnel-remote-port', remote);
      type('tunnel-add-local-port', local);
      return [remote, local, !$testid<HTMLButtonElement>('tunnel-add')!.disabled];
    });
    expect(seen).toEqual(cases);
  });

  it('opens the tunnel on a connected session of the host, a blank host meaning localhost', async () => {
    const b = await showPanel(hostWith([]));
    type('tunnel-remote-host', '  ');
    type('tunnel-remote-port', '5173');
    type('tunnel-add-local-port', '15173');
    $testid('tunnel-add')!.click();
    await settle();
    expect(argsOf(b, 'App.SSHOpenTunnel')).toEqual([['sess-1', 15173, 'localhost', 5173]]);
    expect(rows()).toEqual(['localhost:15173 → localhost:5173']);
    expect($testid('tunnel-opened')?.textContent).toBe('Open at localhost:15173');
  });

  it.each<[string, FakeBridge, string]>([
    ['a host without a connected session', hostWith([], ''), 'This host has no connected session to carry a tunnel. Connect to it first.'],
    [
      'a server that forbids forwarding',
      hostWith([], 'sess-1', { 'App.SSHOpenTunnel': () => Promise.reject(appError('SSH_013', 'forwarding refused by localhost: open failed')) }),
      'SSH_013: ',
    ],
  ])('%s is told', async (_, bridge, message) => {
    const b = await showPanel(bridge);
    $testid('tunnel-add')!.click();
    await settle();
    expect($testid('tunnel-add-error')?.textContent).toContain(message);
    expect(rows()).toEqual([]);
    if (message.startsWith('This host')) expect(b.ops()).not.toContain('App.SSHOpenTunnel');
  });
});

describe('in the host-settings window', () => {
  it.each<[string, string, boolean]>([
    ['a saved host with a live session has the tab before "Shell integration"', 'sess-1', true],
    ['a saved host without one has none', '', false],
  ])('%s', async (_, session, offered) => {
    const host = testHost({ id: HOST_ID, name: 'web' });
    const b = hostWith([web], session, { ...settingsHandlers({}), 'App.GetHost': () => host, 'App.GetGroups': () => [] });
    setBridge(b);
    root = mount(HostSettingsWindow as unknown as Component<Record<string, unknown>>, { target: document.body, props: { search: `?win=host-settings&host=${HOST_ID}` } });
    await settle();
    const tabs = [...document.querySelectorAll('[role="tab"]')].map((el) => el.textContent?.trim());
    // A saved host always ends with its layouts.
    expect(tabs.slice(-3)).toEqual(offered ? ['Tunnels', 'Shell integration', 'Layouts…'] : ['Limits', 'System', 'Layouts…']);
    if (!offered) return;
    $testid('editor-tab-tunnels')!.click();
    await settle();
    expect(rows()).toEqual(['localhost:3000 → localhost:3000']);
    expect(argsOf(b, 'App.SSHListHostTunnels')).toEqual([[HOST_ID]]);
  });

  it('opened with view=tunnels it shows the tunnels first', async () => {
    const host = testHost({ id: HOST_ID, name: 'web' });
    setBridge(hostWith([web], 'sess-1', { ...settingsHandlers({}), 'App.GetHost': () => host, 'App.GetGroups': () => [] }));
    root = mount(HostSettingsWindow as unknown as Component<Record<string, unknown>>, {
      target: document.body,
      props: { search: `?win=host-settings&host=${HOST_ID}&view=tunnels` },
    });
    await settle();
    expect(rows()).toEqual(['localhost:3000 → localhost:3000']);
  });
});

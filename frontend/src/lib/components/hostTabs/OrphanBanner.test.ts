// @vitest-environment jsdom
// The orphan banner of a workspace against a fake bridge: what it counts,
// when it lists, and when it stays away.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import type { Host, TmuxSessionInfo } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import { connectionStore } from '../../connection/connectionStore.svelte';
import { tmuxSessionsStore } from '../../tmux/tmuxSessionsStore.svelte';
import { hostTabsStore } from '../../workspace/hostTabsStore.svelte';
import { testHost } from '../../../test-utils/hosts';
import { $testid, fakeBridge, settle } from '../../../test-utils/fakeBridge';
import OrphanBanner from './OrphanBanner.svelte';

let root: Record<string, unknown> | null = null;
const connections: string[] = [];

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  for (const id of connections.splice(0)) connectionStore.states.remove(id);
  for (const id of [...hostTabsStore.workspaces.keys()]) hostTabsStore.closeWorkspace(id);
  setBridge(fakeBridge());
  document.body.innerHTML = '';
});

function connect(tabId: string, host: Host, sessionId: string): void {
  const form = { id: host.id, name: host.name, hostName: host.hostName, port: host.port, username: host.username, authMethod: host.authMethod };
  connectionStore.states.apply(tabId, { type: 'connecting', form });
  connectionStore.states.apply(tabId, { type: 'connected', sessionId, form, security: null, facts: {}, connectedAt: '' });
  connections.push(tabId);
  flushSync();
}

const session = (tabUUID: string, more: Partial<TmuxSessionInfo> = {}): TmuxSessionInfo => ({
  name: `korvane-${tabUUID}`,
  tabUUID,
  attached: false,
  createdAt: '2026-12-01T10:00:00Z',
  windows: 1,
  label: '',
  owner: '',
  foreign: false,
  ...more,
});

function show(host: Host, hosts: Host[], list: () => TmuxSessionInfo[]) {
  const b = fakeBridge({ 'App.TmuxListSessions': list });
  setBridge(b);
  const shown = { n: 0 };
  root = mount(OrphanBanner, { target: document.body, props: { host, hosts, onshow: () => void shown.n++ } });
  flushSync();
  return { b, shown, lists: () => b.ops().filter((op) => op === 'App.TmuxListSessions').length };
}

const banner = () => $testid('orphan-banner')?.querySelector('span')?.textContent ?? null;

describe('OrphanBanner', () => {
  const host = testHost({ id: 1, cachedTmux: 'yes', hostKeyFingerprint: 'SHA256:same' });
  const alias = testHost({ id: 2, name: 'by-name', cachedTmux: 'yes', hostKeyFingerprint: 'SHA256:same' });
  const stranger = testHost({ id: 3, name: 'other', cachedTmux: 'yes', hostKeyFingerprint: 'SHA256:other' });

  it('counts only sessions no tab of this machine shows and that may be taken in bulk', async () => {
    hostTabsStore.openTab(1, { kind: 'shell', id: 'open-here', state: { persistent: true } });
    hostTabsStore.openTab(2, { kind: 'shell', id: 'open-by-name', state: { persistent: true } });
    hostTabsStore.openTab(3, { kind: 'shell', id: 'open-elsewhere', state: { persistent: true } });
    const list = [
      session('open-here'),
      session('open-by-name'),
      session('open-elsewhere'),
      session('attached', { attached: true }),
      session('foreign', { owner: 'x', foreign: true }),
      session('idle-1'),
      session('idle-2', { owner: 'ours' }),
    ];
    const h = show(host, [host, alias, stranger], () => list);
    connect('c1', host, 's1');
    await settle();
    expect(h.b.calls.find((c) => c.op === 'App.TmuxListSessions')?.args).toEqual(['s1']);
    // idle-1, idle-2 and the one open under an entry of another machine.
    expect(banner()).toBe('3 protected session(s) here have no open tab');

    // A tab opens for one of them: recounted, not listed again.
    hostTabsStore.openTab(1, { kind: 'shell', id: 'idle-1', state: { persistent: true } });
    flushSync();
    expect(banner()).toBe('2 protected session(s) here have no open tab');
    expect(h.lists()).toBe(1);

    // A change of the session set from here lists again.
    tmuxSessionsStore.bump();
    await settle();
    expect(h.lists()).toBe(2);
  });

  it('Show dismisses and opens the overview; Dismiss hides it until the session goes', async () => {
    const h = show(host, [host], () => [session('idle')]);
    connect('c1', host, 's1');
    await settle();
    $testid('orphan-show')!.click();
    flushSync();
    expect(h.shown.n).toBe(1);
    expect($testid('orphan-banner')).toBeNull();
    // The session ends and a new one comes: the banner may show again.
    connectionStore.states.remove('c1');
    connections.splice(connections.indexOf('c1'), 1);
    flushSync();
    connect('c2', host, 's2');
    await settle();
    expect(banner()).toBe('1 protected session(s) here have no open tab');
    $testid('orphan-dismiss')!.click();
    flushSync();
    expect($testid('orphan-banner')).toBeNull();
  });

  it.each<[string, Partial<Host>, boolean]>([
    ['tmux not found by the scan', { cachedTmux: 'no' }, false],
    ['protected shells switched off for the host', { tmuxEnabled: false }, false],
    ['tmux usable', {}, true],
  ])('%s', async (_name, change, lists) => {
    const h = show({ ...host, ...change }, [host], () => [session('idle')]);
    connect('c1', host, 's1');
    await settle();
    expect(h.lists() > 0).toBe(lists);
    expect($testid('orphan-banner') !== null).toBe(lists);
  });

  it('a failing listing shows nothing', async () => {
    show(host, [host], () => {
      throw new Error('SSH_007: open failed');
    });
    connect('c1', host, 's1');
    await settle();
    expect($testid('orphan-banner')).toBeNull();
  });
});

// @vitest-environment jsdom
// The protected-sessions panel of the host overview against a fake bridge,
// with the real workspace and connection stores holding the tabs.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import type { Host, TmuxSessionInfo } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import { connectionStore } from '../../connection/connectionStore.svelte';
import { setProtectedActions } from '../../tmux/protectedActions';
import { localLabel, setLocalLabel } from '../../tmux/tmuxLabels';
import { tmuxSessionsStore } from '../../tmux/tmuxSessionsStore.svelte';
import { hostTabsStore } from '../../workspace/hostTabsStore.svelte';
import { paneFlashStore } from '../../workspace/paneFlashStore.svelte';
import { testHost } from '../../../test-utils/hosts';
import { $all, $testid, appError, fakeBridge, settle, waitFor, type Handler } from '../../../test-utils/fakeBridge';
import OverviewWithHosts from './fixtures/OverviewWithHosts.svelte';
import ProtectedSessions from './ProtectedSessions.svelte';

// One machine entered twice (same host key), as "db" and by its address.
const here = testHost({ name: 'db', cachedTmux: 'yes', hostKeyFingerprint: 'SHA256:k1' });
const twin = testHost({ name: 'db by address', hostName: '10.0.0.5', cachedTmux: 'yes', hostKeyFingerprint: 'SHA256:k1' });

let root: Record<string, unknown> | null = null;
const connections: string[] = [];

function connect(tabId: string, host: Host, sessionId: string): void {
  const form = { id: host.id, name: host.name, hostName: host.hostName, port: host.port, username: host.username, authMethod: host.authMethod };
  connectionStore.states.apply(tabId, { type: 'connecting', form });
  connectionStore.states.apply(tabId, { type: 'connected', sessionId, form, security: null, facts: {}, connectedAt: new Date().toISOString() });
  connections.push(tabId);
  flushSync();
}

function protectedTab(host: Host, uuid: string, state: Record<string, unknown> = {}): void {
  hostTabsStore.openTab(host.id, { kind: 'shell', id: uuid, state: { persistent: true, ...state } });
  flushSync();
}

function session(tabUUID: string, over: Partial<TmuxSessionInfo> = {}): TmuxSessionInfo {
  return {
    name: `korvane-${tabUUID}`,
    tabUUID,
    attached: false,
    createdAt: '2026-03-01T10:00:00Z',
    windows: 1,
    label: '',
    owner: 'me',
    foreign: false,
    ...over,
  };
}

/** The panel for `here`, whose host connection is "sess-1", listing `listed`. */
function show(listed: () => TmuxSessionInfo[], handlers: Record<string, Handler> = {}) {
  connect('plain-1', here, 'sess-1');
  const b = fakeBridge({ 'App.TmuxListSessions': () => listed(), ...handlers });
  setBridge(b);
  root = mount(ProtectedSessions, { target: document.body, props: { host: here, hosts: [here, twin] } });
  flushSync();
  return b;
}

/** Attach as the main window would do it, recorded; `fail` decides per UUID. */
function fakeAttach(fail: (uuid: string) => Error | null = () => null) {
  const calls: string[] = [];
  let running = 0;
  let most = 0;
  setProtectedActions({
    attach: async (hostId, uuid) => {
      calls.push(`${hostId}:${uuid}`);
      most = Math.max(most, ++running);
      await new Promise((r) => setTimeout(r, 2));
      running--;
      const error = fail(uuid);
      if (error) throw error;
    },
  });
  return { calls, most: () => most };
}

const listings = (b: ReturnType<typeof fakeBridge>) => b.calls.filter((c) => c.op === 'App.TmuxListSessions');
const row = (uuid: string) => document.querySelector<HTMLElement>(`[data-testid="tmux-session-row"][data-uuid="${uuid}"]`);
const text = (el: HTMLElement | null | undefined) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? '';

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  for (const id of connections.splice(0)) connectionStore.states.remove(id);
  for (const id of [...hostTabsStore.workspaces.keys()]) hostTabsStore.closeWorkspace(id);
  setProtectedActions(null);
  paneFlashStore.clear();
  localStorage.clear();
  setBridge(fakeBridge());
  document.body.innerHTML = '';
});

describe('listing', () => {
  it('shows each session with where it is open, on the host connection', async () => {
    protectedTab(here, 'aaaaaaaa-open', { tmuxLabel: 'deploy' });
    connect('aaaaaaaa-open', here, 'sess-tab');
    protectedTab(here, 'bbbbbbbb-down');
    protectedTab(twin, 'cccccccc-twin');
    const b = show(() => [
      session('aaaaaaaa-open'),
      session('bbbbbbbb-down', { label: 'builds' }),
      session('cccccccc-twin'),
      session('dddddddd-busy', { attached: true }),
      session('eeeeeeee-idle'),
    ]);
    await waitFor(() => row('eeeeeeee-idle'));
    // Once, on one of the host's live sessions.
    expect(listings(b)).toHaveLength(1);
    expect(['sess-1', 'sess-tab']).toContain(listings(b)[0]?.args[0]);

    const seen = $all('tmux-session-row').map((r) => [r.dataset.uuid, r.dataset.state, text($testid('tmux-label', r)), text($testid('tmux-state', r)).split(' · ')[0]]);
    expect(seen).toEqual([
      ['aaaaaaaa-open', 'openHere', 'deploy', 'open in this workspace'],
      ['bbbbbbbb-down', 'detachedHere', 'builds', 'in workspace'],
      ['cccccccc-twin', 'openOtherEntry', 'cccccccc', 'open in db by address'],
      ['dddddddd-busy', 'elsewhere', 'dddddddd', 'attached elsewhere'],
      ['eeeeeeee-idle', 'detached', 'eeeeeeee', 'detached'],
    ]);
    // A session open under the other entry is killed from its tab, not from here.
    expect($testid('tmux-kill', row('cccccccc-twin') ?? undefined)).toBeNull();
    expect(text($testid('tmux-kill-in-tab', row('cccccccc-twin') ?? undefined))).toContain('db by address');
    expect($testid('tmux-reattach', row('bbbbbbbb-down') ?? undefined)).not.toBeNull();
  });

  it('without sessions says so', async () => {
    show(() => []);
    expect(text(await waitFor(() => $testid('tmux-empty')))).toBe('No protected sessions on this host.');
  });

  it.each<[string, Error, string]>([
    [
      'the channel limit is explained',
      appError('SSH_000', 'list tmux sessions failed: ssh: channel open failed'),
      "This connection is at the server's channel limit — the listing needs one and none was free. Try Refresh in a moment. New tabs are unaffected: they open on a second connection.",
    ],
    ['a rejected channel counts as the limit too', appError('SSH_000', 'list tmux sessions failed: Rejected'), 'channel limit'],
    ['other failures show their message', appError('SSH_000', 'session not found'), 'session not found'],
    ['a failure without words', new Error(''), "Couldn't list protected sessions."],
  ])('a failed listing: %s', async (_, failure, expected) => {
    protectedTab(here, 'x');
    show(() => {
      throw failure;
    });
    const error = await waitFor(() => $testid('tmux-error'));
    expect(text(error)).toContain(expected);
    expect($testid('tmux-orphans')).toBeNull();
    expect($testid('tmux-session-row')).toBeNull();
  });

  it('lists again on Refresh, on a new revision and when the protected tabs change, one listing at a time', async () => {
    let release: () => void = () => undefined;
    let running = 0;
    let most = 0;
    const b = show(() => [], {
      'App.TmuxListSessions': async () => {
        most = Math.max(most, ++running);
        await new Promise<void>((r) => (release = r));
        running--;
        return [];
      },
    });
    await waitFor(() => listings(b).length === 1);
    // Three reasons to list while the first listing still runs: one more listing follows.
    $testid('tmux-refresh')?.click();
    tmuxSessionsStore.bump();
    protectedTab(twin, 'new-tab');
    await settle();
    expect(listings(b)).toHaveLength(1);
    release();
    await waitFor(() => listings(b).length === 2);
    release();
    await settle();
    expect(listings(b)).toHaveLength(2);
    expect(most).toBe(1);

    connect('new-tab', twin, 'sess-twin');
    await waitFor(() => listings(b).length === 3);
    release();
    await settle();
  });

  it('moves older local labels onto the sessions and the tabs that show them', async () => {
    protectedTab(here, 'lab-1');
    setLocalLabel(here.id, 'lab-1', 'nightly');
    setLocalLabel(here.id, 'lab-2', 'no tab');
    const b = show(() => [session('lab-1'), session('lab-2')]);
    await waitFor(() => localLabel(here.id, 'lab-1') === undefined && localLabel(here.id, 'lab-2') === undefined);
    await settle();
    expect(b.calls.filter((c) => c.op === 'App.TmuxSetSessionLabel').map((c) => c.args)).toEqual([
      ['sess-1', 'lab-1', 'nightly'],
      ['sess-1', 'lab-2', 'no tab'],
    ]);
    const tab = hostTabsStore.findTab(here.id, 'lab-1');
    expect(tab?.kind === 'shell' && tab.state.tmuxLabel).toBe('nightly');
    // The rows keep showing the labels, now from the sessions.
    expect([text($testid('tmux-label', row('lab-1') ?? undefined)), text($testid('tmux-label', row('lab-2') ?? undefined))]).toEqual(['nightly', 'no tab']);
  });
});

describe('switching', () => {
  it.each<[string, 'here' | 'twin', string]>([
    ['to a tab of this workspace', 'here', 'tmux-switch'],
    ['to a tab under the other entry of the same machine, opening its workspace', 'twin', 'tmux-switch'],
    ['to a disconnected tab that has nothing to reconnect with', 'here', 'tmux-reattach'],
  ])('%s', async (_, where, button) => {
    const entry = where === 'here' ? here : twin;
    protectedTab(entry, 'sw-1');
    if (button === 'tmux-switch' && where === 'here') connect('sw-1', here, 'sess-tab');
    hostTabsStore.openTab(entry.id, { kind: 'notes' });
    hostTabsStore.openWorkspace(here.id);
    show(() => [session('sw-1')]);
    (await waitFor(() => $testid(button, row('sw-1') ?? undefined))).click();
    await waitFor(() => hostTabsStore.activeTab?.id === 'sw-1');
    expect(hostTabsStore.activeHostId).toBe(entry.id);
    expect(paneFlashStore.flashedTabId).toBe('sw-1');
  });
});

describe('orphans', () => {
  it('names the foreign and attached ones apart and restores only the rest', async () => {
    const attach = fakeAttach();
    const b = show(() => [session('mine-1'), session('theirs', { owner: 'other-install', foreign: true }), session('busy', { attached: true })]);
    await waitFor(() => $testid('tmux-orphans'));
    expect(row('theirs')?.dataset.foreign).toBe('true');
    expect(text($testid('tmux-foreign', row('theirs') ?? undefined))).toBe('other app');
    expect(row('mine-1')?.dataset.foreign).toBe('false');
    expect(text($testid('tmux-orphans'))).toContain('1 protected session(s) running here with no open tab');
    expect(text($testid('tmux-others'))).toBe(
      '2 more session(s) here belong to another app or have someone attached — attach those one at a time.',
    );

    $testid('tmux-restore-all')?.click();
    await waitFor(() => listings(b).length === 2);
    expect(attach.calls).toEqual([`${here.id}:mine-1`]);
  });

  it('restores one after another and stops at the first failure', async () => {
    const attach = fakeAttach((uuid) => (uuid === 'o-2' ? new Error('tmux session korvane-o-2 no longer exists') : null));
    const b = show(() => [session('o-1'), session('o-2'), session('o-3')]);
    (await waitFor(() => $testid('tmux-restore-all'))).click();
    const error = await waitFor(() => $testid('tmux-error'));
    expect(text(error)).toContain('no longer exists');
    expect(attach.calls).toEqual([`${here.id}:o-1`, `${here.id}:o-2`]);
    expect(attach.most()).toBe(1);
    // The list is read again afterwards, and the failure stays on screen.
    await waitFor(() => listings(b).length === 2);
    await settle();
    expect($testid('tmux-error')).not.toBeNull();
    expect($testid('tmux-orphans')).toBeNull();
  });

  it('offers no attach or restore without the main window', async () => {
    show(() => [session('o-1')]);
    await waitFor(() => $testid('tmux-orphans'));
    expect($testid('tmux-restore-all')).toBeNull();
    expect($testid('tmux-attach')).toBeNull();
  });
});

describe('attach', () => {
  it.each<[string, boolean, string[]]>([
    ['taking over after confirming', true, ['busy']],
    ['nothing when the question is cancelled', false, []],
  ])('a session somebody is attached to: %s', async (_, confirm, expected) => {
    const attach = fakeAttach();
    show(() => [session('busy', { attached: true })]);
    (await waitFor(() => $testid('tmux-attach'))).click();
    flushSync();
    expect(attach.calls).toEqual([]);
    expect(text($testid('tmux-takeover'))).toContain('Take the session over?');
    $testid(confirm ? 'tmux-takeover-confirm' : 'tmux-takeover-cancel')?.click();
    await settle();
    expect(attach.calls).toEqual(expected.map((u) => `${here.id}:${u}`));
  });

  it('an idle foreign session attaches without a question', async () => {
    const attach = fakeAttach();
    show(() => [session('theirs', { owner: 'x', foreign: true })]);
    (await waitFor(() => $testid('tmux-attach'))).click();
    await waitFor(() => attach.calls.length === 1);
    expect($testid('tmux-takeover')).toBeNull();
  });
});

describe('kill', () => {
  it('warns that our tab shows it, kills on another connection, closes the tab and tells the other views', async () => {
    protectedTab(here, 'k-1');
    connect('k-1', here, 'sess-tab');
    setLocalLabel(here.id, 'k-1', 'old');
    let alive = true;
    const b = show(() => (alive ? [session('k-1', { label: 'deploy' })] : []), {
      'App.TmuxKillSession': () => void (alive = false),
    });
    const revision = tmuxSessionsStore.revision;
    (await waitFor(() => $testid('tmux-kill', row('k-1') ?? undefined))).click();
    flushSync();
    expect(text($testid('tmux-kill-confirm'))).toContain('The tmux session for "k-1" will be destroyed');
    expect(text($testid('tmux-kill-warning'))).toBe('Its tab in db closes with it.');
    $testid('tmux-kill-confirm-confirm')?.click();

    await waitFor(() => hostTabsStore.findTab(here.id, 'k-1') === null);
    expect(b.calls.filter((c) => c.op === 'App.TmuxKillSession').map((c) => c.args)).toEqual([['sess-1', 'k-1']]);
    expect(connectionStore.get('k-1')).toBeUndefined();
    expect(localLabel(here.id, 'k-1')).toBeUndefined();
    expect(tmuxSessionsStore.revision).toBe(revision + 1);
    await waitFor(() => $testid('tmux-empty'));
  });

  it.each<[string, Partial<TmuxSessionInfo>, string | null]>([
    ['attached elsewhere', { attached: true }, 'Someone is attached to this session right now; they lose it too.'],
    ['another installation', { owner: 'x', foreign: true }, 'Another Veyra Terminal installation started this session; it may still be in use there.'],
    ['plain orphan', {}, null],
  ])('the question warns about a session %s', async (_, over, warning) => {
    show(() => [session('s-1', over)]);
    (await waitFor(() => $testid('tmux-kill'))).click();
    flushSync();
    expect($testid('tmux-kill-confirm')).not.toBeNull();
    expect($testid('tmux-kill-warning')?.textContent ?? null).toBe(warning);
  });

  it.each<[string, Error, string]>([
    ['the channel limit', appError('SSH_000', 'kill tmux session failed: channel open failed'), "at the server's channel limit"],
    ['its own message', appError('SSH_000', 'kill tmux session failed: broken pipe'), 'kill tmux session failed: broken pipe'],
    ['the fallback', new Error(''), "Couldn't kill remote session — try again from the Protected Sessions panel."],
  ])('a failed kill shows %s and leaves the tab open', async (_, failure, expected) => {
    protectedTab(here, 'k-2');
    const b = show(() => [session('k-2')], {
      'App.TmuxKillSession': () => {
        throw failure;
      },
    });
    (await waitFor(() => $testid('tmux-kill'))).click();
    flushSync();
    $testid('tmux-kill-confirm-confirm')?.click();
    expect(text(await waitFor(() => $testid('tmux-error')))).toContain(expected);
    expect(b.ops()).toContain('App.TmuxKillSession');
    expect(hostTabsStore.findTab(here.id, 'k-2')).not.toBeNull();
  });
});

describe('in the overview', () => {
  it.each<[string, Partial<Host>, boolean, boolean]>([
    ['tmux found and connected', {}, true, true],
    ['not connected', {}, false, false],
    ['protected shells switched off for the host', { tmuxEnabled: false }, true, false],
    ['tmux not found', { cachedTmux: 'no' }, true, false],
    ['never scanned', { cachedTmux: '' }, true, false],
  ])('%s', async (_, over, connected, panel) => {
    const host = testHost({ cachedTmux: 'yes', ...over });
    const b = fakeBridge({ 'App.TmuxListSessions': () => [] });
    setBridge(b);
    hostTabsStore.openWorkspace(host.id);
    root = mount(OverviewWithHosts, { target: document.body, props: { hosts: [host], hostId: host.id, reload: async () => undefined } });
    if (connected) connect('plain-2', host, 'sess-2');
    await settle();
    expect($testid('tmux-panel') !== null).toBe(panel);
    expect(listings(b).length > 0).toBe(panel);
  });
});

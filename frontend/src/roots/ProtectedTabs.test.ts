// @vitest-environment jsdom
// Protected shell tabs in the main window: the name asked before the tab
// opens, closing that only detaches, and the kill from the tab's menu.
import { flushSync } from 'svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { Host } from '../lib/bridge/models';
import { loadTerminal } from '../lib/components/terminal/lazyTerminal.svelte';
import { connectionStore } from '../lib/connection/connectionStore.svelte';
import { toasts } from '../lib/stores/toastStore.svelte';
import { hostTabsStore } from '../lib/workspace/hostTabsStore.svelte';
import type { ShellTabState } from '../lib/workspace/tabKinds';
import { $testid, appError, settle, waitFor, type Handler } from '../test-utils/fakeBridge';
import { mainWindowHarness, testHost } from '../test-utils/mainWindow';

vi.mock('../lib/components/terminal/Terminal.svelte', async () => ({
  default: (await import('../lib/components/terminal/fixtures/TerminalProbe.svelte')).default,
}));

const HOST: Host = testHost({ id: 4, name: 'lab', hostName: 'lab.example', username: 'ann', cachedTmux: 'yes' });
const harness = mainWindowHarness(HOST);
const FORM = harness.form;
const start = harness.start;

beforeAll(async () => {
  await loadTerminal();
});

afterEach(() => harness.stop());

/** A protected tab already connected (or not) on `sessionId`. */
function protectedTab(id: string, sessionId: string | null, label?: string): string {
  harness.connect(id, sessionId);
  hostTabsStore.openTab(HOST.id, { kind: 'shell', id, title: 'ann@lab.example', state: { persistent: true, ...(label ? { tmuxLabel: label } : {}) } });
  flushSync();
  return id;
}

const tabButton = (id: string) => document.querySelector<HTMLElement>(`[data-testid="pane-tab"][data-tab-id="${id}"]`);
const closeButton = (id: string) => tabButton(id)?.querySelector<HTMLElement>('[data-testid="pane-tab-close"]') ?? null;
const shellTabs = () => hostTabsStore.getWorkspace(HOST.id)?.tabs.filter((t) => t.kind === 'shell') ?? [];

describe('a new protected shell', () => {
  it.each<[string, string, { title: string; state: Partial<ShellTabState> } | null]>([
    ['a name titles and labels it', '  deploy-watch ', { title: 'deploy-watch', state: { persistent: true, tmuxLabel: 'deploy-watch' } }],
    ['a blank name uses user@address', '   ', { title: 'ann@lab.example', state: { persistent: true } }],
  ])('%s', async (_name, typed, expected) => {
    await start();
    // "+" needs a connection of the host ("Connect first").
    harness.connect('carrier', 's1');
    flushSync();
    $testid('pane-new-protected')!.click();
    flushSync();
    const field = await waitFor(() => $testid<HTMLInputElement>('name-session-input'));
    expect(field.maxLength).toBe(40);
    field.value = typed;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    $testid('name-session-open')!.click();
    flushSync();
    const tabs = shellTabs();
    expect(tabs).toHaveLength(1);
    expect(tabs[0]?.title).toBe(expected?.title);
    expect(tabs[0]?.state).toMatchObject(expected?.state ?? {});
    if (!('tmuxLabel' in (expected?.state ?? {}))) expect(tabs[0]?.state).not.toHaveProperty('tmuxLabel');
    expect($testid('name-session-dialog')).toBeNull();
  });

  it('Cancel opens nothing', async () => {
    await start();
    // "+" needs a connection of the host ("Connect first").
    harness.connect('carrier', 's1');
    flushSync();
    $testid('pane-new-protected')!.click();
    flushSync();
    (await waitFor(() => $testid('name-session-cancel'))).click();
    flushSync();
    expect(shellTabs()).toHaveLength(0);
  });
});

describe('closing a protected tab', () => {
  it('warns first; "Don\'t show this again" makes the next close detach at once', async () => {
    const b = await start();
    const a = protectedTab('aaaa', 's1', 'builds');
    const second = protectedTab('bbbb', 's2');
    closeButton(a)!.click();
    flushSync();
    const dialog = await waitFor(() => $testid('detach-dialog'));
    expect(dialog.textContent).toContain('Closing "builds" only DETACHES the tab');
    $testid<HTMLInputElement>('detach-dont-show')!.click();
    $testid('detach-dialog-confirm')!.click();
    await settle();
    expect(shellTabs().map((t) => t.id)).toEqual([second]);
    expect(localStorage.getItem('korvane.detachWarningHidden')).toBe('1');
    // Detaching never kills the session.
    expect(b.ops()).not.toContain('App.TmuxKillSession');

    closeButton(second)!.click();
    flushSync();
    expect($testid('detach-dialog')).toBeNull();
    expect(shellTabs()).toHaveLength(0);
  });

  it('Cancel keeps the tab', async () => {
    await start();
    const a = protectedTab('aaaa', 's1');
    closeButton(a)!.click();
    flushSync();
    (await waitFor(() => $testid('detach-dialog-cancel'))).click();
    flushSync();
    expect(shellTabs().map((t) => t.id)).toEqual([a]);
    expect(localStorage.getItem('korvane.detachWarningHidden')).toBeNull();
  });
});

describe('killing a protected session from its tab', () => {
  async function kill(id: string) {
    tabButton(id)!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 30 }));
    flushSync();
    (await waitFor(() => $testid('protected-tab-kill'))).click();
    flushSync();
    (await waitFor(() => $testid('kill-session-dialog-confirm'))).click();
    await settle();
  }

  it.each<[string, string | null, string | null, Handler | null, string | null]>([
    // name, own session, other live session, kill handler, toast
    ['on its own connection', 's-own', null, null, null],
    ['on another live shell of the host when its own is down', null, 's-other', null, null],
    ['without any live connection: closed, and the toast says why', null, null, null, 'Cannot kill the session: no live connection'],
    ['a channel limit says so', 's-own', null, () => Promise.reject(appError('SSH_007', 'open failed')), "This connection is at the server's channel limit"],
    ['another failure carries its message', 's-own', null, () => Promise.reject(appError('SSH_000', 'tmux: server exited')), 'tmux: server exited'],
  ])('%s', async (_name, own, other, handler, toast) => {
    const b = await start(handler ? { 'App.TmuxKillSession': handler } : {});
    if (other) protectedTab('plain-live', other);
    const id = protectedTab('victim', own);
    const closeMarks = vi.spyOn(connectionStore, 'markIntentionalClose');
    await kill(id);
    const carrier = own ?? other;
    expect(b.calls.filter((c) => c.op === 'App.TmuxKillSession').map((c) => c.args)).toEqual(carrier ? [[carrier, 'victim']] : []);
    expect(closeMarks).toHaveBeenCalledWith('victim');
    expect(shellTabs().some((t) => t.id === 'victim')).toBe(false);
    const shown = toasts.items.map((t) => `${t.message ?? ''}`).join('\n');
    if (toast) expect(shown).toContain(toast);
    else expect(toasts.items).toHaveLength(0);
  });
});

describe('attaching an existing session (the sessions panel)', () => {
  it('opens a protected tab that re-attaches only, and settles once it is attached', async () => {
    await start();
    protectedTab('carrier', 's1');
    const calls: unknown[] = [];
    vi.spyOn(connectionStore, 'connect').mockImplementation(async (tabId, _form, options) => {
      calls.push([tabId, options]);
      connectionStore.states.apply(tabId, { type: 'connecting', form: FORM });
      connectionStore.states.apply(tabId, { type: 'connected', sessionId: 's9', form: FORM, security: null, facts: {}, connectedAt: '' });
      return 'connected';
    });
    const { protectedActions } = await import('../lib/tmux/protectedActions');
    await protectedActions()!.attach(HOST.id, 'restored');
    const tab = shellTabs().find((t) => t.id === 'restored');
    expect(tab?.state).toMatchObject({ persistent: true });
    expect(calls).toEqual([['restored', expect.objectContaining({ persistent: true, attachOnly: true })]]);
  });

  it('a failed attach fails the call (a restore stops there)', async () => {
    await start();
    protectedTab('carrier', 's1');
    vi.spyOn(connectionStore, 'connect').mockImplementation(async (tabId, _form) => {
      connectionStore.states.apply(tabId, { type: 'connecting', form: FORM });
      connectionStore.states.apply(tabId, { type: 'failed', message: 'SSH_008: AttachOnly failed — remote tmux session no longer exists' });
      return 'connected';
    });
    const { protectedActions } = await import('../lib/tmux/protectedActions');
    await expect(protectedActions()!.attach(HOST.id, 'vanished')).rejects.toThrow(/SSH_008/);
  });

  it('a session already open in a tab only brings that tab forward', async () => {
    await start();
    protectedTab('open-one', 's1');
    hostTabsStore.openTab(HOST.id, { kind: 'overview' });
    const connect = vi.spyOn(connectionStore, 'connect');
    const { protectedActions } = await import('../lib/tmux/protectedActions');
    await protectedActions()!.attach(HOST.id, 'open-one');
    expect(hostTabsStore.getWorkspace(HOST.id)?.activeTabId).toBe('open-one');
    expect(connect).not.toHaveBeenCalled();
  });
});

describe('closing a shell whose session carries unsaved files', () => {
  it('asks first: Cancel keeps the shell, Continue closes it', async () => {
    const { unsavedPreviews } = await import('../lib/sftp/unsavedPreviews');
    vi.spyOn(unsavedPreviews, 'paths').mockImplementation((session?: string) => (session === 's1' ? ['/srv/app/main.go'] : []));
    await start();
    localStorage.setItem('korvane.detachWarningHidden', '1');
    const id = protectedTab('with-files', 's1');
    closeButton(id)!.click();
    flushSync();
    const dialog = await waitFor(() => $testid('close-shell-unsaved-dialog'));
    expect(dialog.textContent).toContain('/srv/app/main.go');
    $testid('close-shell-unsaved-dialog-cancel')!.click();
    flushSync();
    expect(shellTabs().map((t) => t.id)).toEqual([id]);
    closeButton(id)!.click();
    flushSync();
    (await waitFor(() => $testid('close-shell-unsaved-dialog-confirm'))).click();
    await settle();
    expect(shellTabs()).toHaveLength(0);
  });
});

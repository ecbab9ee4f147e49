// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../../i18n';
import { $testid, fakeBridge, type FakeBridge } from '../../../test-utils/fakeBridge';
import { setBridge } from '../../bridge/runtime';
import { DEFAULT_CONNECT_OPTIONS, type ConnectForm } from '../../connection/connectRules';
import { connectionStore } from '../../connection/connectionStore.svelte';
import { themeStore } from '../../stores/themeStore.svelte';
import { HostTabsStore } from '../../workspace/hostTabsStore.svelte';
import { PaneFlashStore } from '../../workspace/paneFlashStore.svelte';
import { PaneZoomStore } from '../../workspace/paneZoomStore.svelte';
import type { ShellTabState } from '../../workspace/tabKinds';
import HostWorkspace from '../hostTabs/HostWorkspace.svelte';
import { ViewRegistry } from '../hostTabs/registry';
import { terminalProbe } from './fixtures/TerminalProbe.svelte';
import { loadTerminal } from './lazyTerminal.svelte';
import ShellView from './ShellView.svelte';

vi.mock('./Terminal.svelte', async () => ({ default: (await import('./fixtures/TerminalProbe.svelte')).default }));

const FORM: ConnectForm = { id: 7, name: 'web', hostName: 'web.lan', port: 22, username: 'ann', authMethod: 'password' };

// The terminal view is a chunk of its own; these tests start with it loaded.
beforeAll(async () => {
  await loadTerminal();
});

let root: Record<string, unknown> | null = null;
let store: HostTabsStore;
let tabId: string;

beforeEach(() => {
  setLocale('en');
  store = new HostTabsStore();
  tabId = store.openTab(1, { kind: 'shell' });
  const registry = new ViewRegistry();
  registry.register('shell', ShellView);
  // No host lookup: the view does not dial by itself, the test sets the connection state.
  root = mount(HostWorkspace, {
    target: document.body,
    props: { hostId: 1, store, zoom: new PaneZoomStore(), flash: new PaneFlashStore(), registry, openOverview: false },
  });
  flushSync();
});

afterEach(() => {
  vi.restoreAllMocks();
  if (root) unmount(root);
  root = null;
  connectionStore.states.remove(tabId);
  themeStore.forgetTab(tabId);
  terminalProbe.props = null;
  document.body.innerHTML = '';
});

/** Calls one of the callbacks the view handed to its terminal. */
function terminal(callback: string, ...args: unknown[]): void {
  const fn = terminalProbe.props?.[callback];
  if (typeof fn !== 'function') throw new Error(`the terminal got no ${callback}`);
  fn(...args);
  flushSync();
}

const state = () => store.findTab(1, tabId)?.state as ShellTabState;

describe('ShellView', () => {
  it('keeps and forwards grid sizes from 10 columns and 4 rows up, and ignores smaller ones', () => {
    const resize = vi.spyOn(connectionStore, 'resize').mockResolvedValue();
    const sizes: Array<[number, number]> = [
      [132, 43],
      [9, 43],
      [132, 3],
      [10, 4],
      [0, 0],
    ];
    for (const [cols, rows] of sizes) terminal('onResize', cols, rows);
    expect(resize.mock.calls).toEqual([
      [tabId, 132, 43],
      [tabId, 10, 4],
    ]);
    expect([state().cols, state().rows]).toEqual([10, 4]);
  });

  it('a rejected size leaves the stored size and the footer as they were', () => {
    vi.spyOn(connectionStore, 'resize').mockResolvedValue();
    connectionStore.states.apply(tabId, { type: 'connecting', form: FORM });
    connectionStore.states.apply(tabId, { type: 'connected', sessionId: 's1', form: FORM, security: null, facts: {}, connectedAt: '' });
    terminal('onResize', 100, 30);
    terminal('onResize', 5, 30);
    expect([state().cols, state().rows]).toEqual([100, 30]);
    expect($testid('footer-grid')?.textContent).toBe('100×30');
  });

  it('stores the window title and the working directory; an empty title removes it', () => {
    terminal('onTitleChange', 'vim notes.md');
    terminal('onCwdChange', '/srv/app');
    expect(state()).toMatchObject({ oscTitle: 'vim notes.md', cwd: '/srv/app' });
    terminal('onTitleChange', '');
    expect('oscTitle' in state()).toBe(false);
    terminal('onTitleChange', null);
    expect('oscTitle' in state()).toBe(false);
  });

  it('progress: stored with its value clamped and drawn; state 3 sweeps; state 0 removes it', () => {
    const bar = () => $testid('shell-progress');
    terminal('onProgress', { state: 2, value: 150 });
    expect(state().progress).toEqual({ state: 2, value: 100 });
    expect(bar()?.classList.contains('error')).toBe(true);
    expect((bar()?.querySelector('.fill') as HTMLElement).style.width).toBe('100%');

    terminal('onProgress', { state: 1, value: 0 });
    expect((bar()?.querySelector('.fill') as HTMLElement).style.width).toBe('0%');

    terminal('onProgress', { state: 3, value: 40 });
    expect(bar()?.querySelector('.sweep')).not.toBeNull();
    expect(bar()?.querySelector('.fill')).toBeNull();

    terminal('onProgress', { state: 0, value: 0 });
    expect('progress' in state()).toBe(false);
    expect(bar()).toBeNull();
  });

  it('a repeated progress report does not replace the tab record', () => {
    terminal('onProgress', { state: 1, value: 50 });
    const record = store.findTab(1, tabId);
    terminal('onProgress', { state: 1, value: 50 });
    expect(store.findTab(1, tabId)).toBe(record);
  });

  it('shows the spinner while connecting, but not while the host key is asked about', () => {
    connectionStore.states.apply(tabId, { type: 'connecting', form: FORM });
    flushSync();
    expect($testid('shell-connecting')?.textContent?.trim()).toBe('Connecting...');
    connectionStore.states.apply(tabId, {
      type: 'host-key-prompt',
      pending: { fingerprint: 'SHA256:x', form: FORM, options: { ...DEFAULT_CONNECT_OPTIONS } },
    });
    flushSync();
    expect($testid('shell-connecting')).toBeNull();
    expect($testid('hostkey-rejected')).toBeNull();
  });

  it('after a rejected host key shows the card once, whose button dials again', () => {
    const retry = vi.spyOn(connectionStore, 'retryRejectedHostKey').mockResolvedValue(null);
    connectionStore.states.apply(tabId, { type: 'connecting', form: FORM });
    connectionStore.states.apply(tabId, {
      type: 'host-key-prompt',
      pending: { fingerprint: 'SHA256:x', form: FORM, options: { ...DEFAULT_CONNECT_OPTIONS } },
    });
    connectionStore.states.apply(tabId, { type: 'host-key-rejected' });
    flushSync();
    expect(document.querySelectorAll('[data-testid="hostkey-rejected"]')).toHaveLength(1);
    expect($testid('hostkey-rejected')?.textContent).toContain('Host key rejected');
    expect($testid('shell-connecting')).toBeNull();
    $testid('hostkey-retry')!.click();
    expect(retry).toHaveBeenCalledWith(tabId);
  });

  it('the footer slider sets a font size for this tab only', () => {
    expect(terminalProbe.props?.['fontSize']).toBe(themeStore.settings.fontSize);
    const input = $testid<HTMLInputElement>('font-size-input')!;
    input.value = '8';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(themeStore.tabFontSizes[tabId]).toBe(20);
    expect(terminalProbe.props?.['fontSize']).toBe(20);
    expect(themeStore.settings.fontSize).not.toBe(20);
  });

  it('the integration level the terminal reports shows in the footer of a connected tab', () => {
    connectionStore.states.apply(tabId, { type: 'connecting', form: FORM });
    connectionStore.states.apply(tabId, { type: 'connected', sessionId: 's1', form: FORM, security: null, facts: {}, connectedAt: '' });
    flushSync();
    expect($testid('footer-osc')).toBeNull();
    terminal('onIntegrationChange', 'cwd');
    expect($testid('footer-osc')?.textContent).toBe('OSC 7');
  });
});

describe('ShellView of a protected tab', () => {
  let bridge: FakeBridge;
  let pasteDone: (() => void) | null;

  beforeEach(() => {
    pasteDone = null;
    bridge = fakeBridge({
      'App.TmuxPaste': () => new Promise<void>((resolve) => (pasteDone = resolve)),
      'App.TmuxPaneCurrentPath': () => '/srv/app',
    });
    setBridge(bridge);
    store.updateTabState(1, tabId, { persistent: true });
    flushSync();
  });

  afterEach(() => {
    vi.useRealTimers();
    setBridge(null);
  });

  function connect(): void {
    connectionStore.states.apply(tabId, { type: 'connecting', form: FORM });
    connectionStore.states.apply(tabId, { type: 'connected', sessionId: 's1', form: FORM, security: null, facts: {}, connectedAt: '' });
    flushSync();
  }

  it('pastes through tmux, and keys typed meanwhile wait for it', async () => {
    const sent: string[] = [];
    vi.spyOn(connectionStore, 'sendInput').mockImplementation(async (_tab, text) => void sent.push(text));
    connect();
    terminal('onTmuxPaste', 'echo pasted');
    terminal('onData', 'x');
    await Promise.resolve();
    expect(bridge.calls.filter((c) => c.op === 'App.TmuxPaste').map((c) => c.args)).toEqual([['s1', tabId, 'echo pasted']]);
    expect(sent).toEqual([]);
    pasteDone?.();
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual(['x']);
  });

  it('a plain tab gets no tmux paste route', () => {
    store.updateTabState(1, tabId, { persistent: false });
    flushSync();
    expect(terminalProbe.props?.['onTmuxPaste']).toBeUndefined();
  });

  it('asks tmux for the directory after connecting and stores a new one', async () => {
    vi.useFakeTimers();
    connect();
    await vi.advanceTimersByTimeAsync(799);
    expect(bridge.ops()).not.toContain('App.TmuxPaneCurrentPath');
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.calls.find((c) => c.op === 'App.TmuxPaneCurrentPath')?.args).toEqual(['s1', tabId]);
    expect(state().cwd).toBe('/srv/app');
  });

  it.each<[string, 'disconnected' | 'error', boolean]>([
    ['detached: re-attach only', 'disconnected', false],
    ['failed: the error and a fresh session too', 'error', true],
  ])('overlay when %s', (_name, status, fresh) => {
    const reconnect = vi.spyOn(connectionStore, 'reconnect').mockResolvedValue(null);
    const restart = vi.spyOn(connectionStore, 'restartProtectedSession').mockResolvedValue(null);
    connect();
    expect($testid('protected-detached')).toBeNull();
    if (status === 'error') connectionStore.states.apply(tabId, { type: 'failed', message: 'SSH_008: AttachOnly failed — remote tmux session no longer exists' });
    else connectionStore.states.apply(tabId, { type: 'disconnected' });
    flushSync();
    expect($testid('protected-detached')?.textContent).toContain('Protected session detached');
    expect($testid('protected-detached-error') !== null).toBe(fresh);
    $testid('protected-reattach')!.click();
    expect(reconnect).toHaveBeenCalledWith(tabId, undefined);
    if (fresh) {
      $testid('protected-fresh')!.click();
      expect(restart).toHaveBeenCalledWith(tabId, undefined);
    } else {
      expect($testid('protected-fresh')).toBeNull();
    }
  });
});

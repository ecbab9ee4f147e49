// @vitest-environment jsdom
// What a shell tab does with the notifications its terminal reports (OSC 9
// and OSC 777): when they reach the desktop and what they carry.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { setLocale } from '../../../i18n';
import { settle } from '../../../test-utils/fakeBridge';
import { notificationService, type NotifyRequest } from '../../services/notificationService.svelte';
import { HostTabsStore } from '../../workspace/hostTabsStore.svelte';
import { PaneFlashStore } from '../../workspace/paneFlashStore.svelte';
import { PaneZoomStore } from '../../workspace/paneZoomStore.svelte';
import HostWorkspace from '../hostTabs/HostWorkspace.svelte';
import { ViewRegistry } from '../hostTabs/registry';
import { terminalProbe } from './fixtures/TerminalProbe.svelte';
import { loadTerminal } from './lazyTerminal.svelte';
import ShellView from './ShellView.svelte';

vi.mock('./Terminal.svelte', async () => ({ default: (await import('./fixtures/TerminalProbe.svelte')).default }));

beforeAll(async () => {
  await loadTerminal();
});

let root: Record<string, unknown> | null = null;
let store: HostTabsStore;
let tabId: string;
let notify: MockInstance<(request: NotifyRequest) => unknown>;
let ask: MockInstance;
let focused: boolean;

beforeEach(() => {
  setLocale('en');
  store = new HostTabsStore();
  tabId = store.openTab(1, { kind: 'shell', title: 'ann@web.lan' });
  const registry = new ViewRegistry();
  registry.register('shell', ShellView);
  root = mount(HostWorkspace, {
    target: document.body,
    props: { hostId: 1, store, zoom: new PaneZoomStore(), flash: new PaneFlashStore(), registry, openOverview: false },
  });
  flushSync();
  notificationService.enabled = true;
  notificationService.alwaysShow = false;
  notify = vi.spyOn(notificationService, 'notify').mockReturnValue('shown');
  ask = vi.spyOn(notificationService, 'requestNotificationPermission').mockResolvedValue('granted');
  focused = true;
  vi.spyOn(document, 'hasFocus').mockImplementation(() => focused);
});

afterEach(() => {
  vi.restoreAllMocks();
  if (root) unmount(root);
  root = null;
  notificationService.enabled = false;
  terminalProbe.props = null;
  document.body.innerHTML = '';
});

/** The terminal reports a notification, as OSC 9 (no title) or OSC 777 does. */
async function shellNotifies(body: string, title: string | null = null): Promise<void> {
  const fn = terminalProbe.props?.['onNotify'];
  if (typeof fn !== 'function') throw new Error('the terminal got no onNotify');
  fn(body, title);
  await settle();
}

/** Puts another tab in front of the shell in its pane. */
function hideShell(): void {
  store.openTab(1, { kind: 'overview' });
  flushSync();
  expect(document.querySelector(`[data-testid="tab-view"][data-tab-id="${tabId}"]`)?.getAttribute('data-visible')).toBe('false');
}

describe('ShellView notifications', () => {
  it.each<[string, { focused: boolean; hidden: boolean; always: boolean }, boolean]>([
    ['the user is looking at the tab: skipped', { focused: true, hidden: false, always: false }, false],
    ['… shown with "always show"', { focused: true, hidden: false, always: true }, true],
    ['the window is in the background: shown', { focused: false, hidden: false, always: false }, true],
    ['another tab is in front: shown', { focused: true, hidden: true, always: false }, true],
  ])('%s (the permission is asked first either way)', async (_, sight, shown) => {
    focused = sight.focused;
    notificationService.alwaysShow = sight.always;
    if (sight.hidden) hideShell();
    await shellNotifies('Build done');
    expect(ask).toHaveBeenCalledTimes(1);
    expect(notify).toHaveBeenCalledTimes(shown ? 1 : 0);
  });

  it('with notifications off, nothing is asked and nothing is raised', async () => {
    notificationService.enabled = false;
    focused = false;
    await shellNotifies('Build done');
    expect(ask).not.toHaveBeenCalled();
    expect(notify).not.toHaveBeenCalled();
  });

  it('carries the title, a per-tab tag and both ids; its click brings the tab forward again', async () => {
    focused = false;
    store.updateTabState(1, tabId, { oscTitle: 'make -j8' });
    await shellNotifies('Build done');
    await shellNotifies('tests green', 'CI');
    const [first, second] = notify.mock.calls.map(([request]) => request);
    expect(first).toMatchObject({ title: 'make -j8', body: 'Build done', tag: `korvane:1:${tabId}`, hostId: 1, tabId });
    expect(second).toMatchObject({ title: 'CI', body: 'tests green', tag: `korvane:1:${tabId}` });

    hideShell();
    second?.onClick?.();
    flushSync();
    expect(store.getWorkspace(1)?.activeTabId).toBe(tabId);
    expect(document.querySelector(`[data-testid="tab-view"][data-tab-id="${tabId}"]`)?.getAttribute('data-visible')).toBe('true');
  });
});

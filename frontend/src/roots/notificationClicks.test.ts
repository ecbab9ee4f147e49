// @vitest-environment jsdom
// The main window and desktop notifications: a click on one brings its tab
// forward, and the preferences follow changes made in other windows.
import { flushSync } from 'svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { Host } from '../lib/bridge/models';
import { loadTerminal } from '../lib/components/terminal/lazyTerminal.svelte';
import { notificationService } from '../lib/services/notificationService.svelte';
import { parseActivation } from '../lib/services/notifiedTab';
import type { TerminalHandle } from '../lib/terminal/terminalHandle';
import { registerTerminalHandle } from '../lib/terminal/terminalRegistry';
import { hostTabsStore } from '../lib/workspace/hostTabsStore.svelte';
import { waitFor, type FakeBridge } from '../test-utils/fakeBridge';
import { mainWindowHarness, testHost } from '../test-utils/mainWindow';

vi.mock('../lib/components/terminal/Terminal.svelte', async () => ({
  default: (await import('../lib/components/terminal/fixtures/TerminalProbe.svelte')).default,
}));

const HOST: Host = testHost({ id: 4, name: 'lab', hostName: 'lab.example', username: 'ann' });
const harness = mainWindowHarness(HOST);

beforeAll(async () => {
  await loadTerminal();
});

afterEach(() => harness.stop());

async function started(settings: Record<string, string> = {}): Promise<FakeBridge> {
  const b = await harness.start({
    'App.GetSetting': (key) => settings[key as string] ?? '',
  });
  await waitFor(() => b.listenerCount('notification:activated') === 1 || null);
  return b;
}

describe('parseActivation', () => {
  it.each<[string, unknown, ReturnType<typeof parseActivation>]>([
    ['host and tab', [4, 'tab-1'], { hostId: 4, tabId: 'tab-1' }],
    ['a host id that is no number counts as 0', ['4', 'tab-1'], { hostId: 0, tabId: 'tab-1' }],
    ['no tab id', [4, ''], null],
    ['a tab id that is no text', [4, 7], null],
    ['no array', { hostId: 4, tabId: 'tab-1' }, null],
  ])('%s', (_, data, expected) => {
    expect(parseActivation(data)).toEqual(expected);
  });
});

describe('"notification:activated" in the main window', () => {
  it('opens the workspace, activates the tab and focuses its terminal; without a tab id nothing moves', async () => {
    const b = await started();
    const shell = hostTabsStore.openTab(HOST.id, { kind: 'shell', title: 'ann@lab.example' });
    const other = hostTabsStore.openTab(HOST.id, { kind: 'shell', title: 'second' });
    const focus = vi.fn();
    const off = registerTerminalHandle(shell, { sessionId: shell, focus } as unknown as TerminalHandle);
    hostTabsStore.openWorkspace(99);
    flushSync();
    expect(hostTabsStore.getWorkspace(HOST.id)?.activeTabId).toBe(other);

    b.emit('notification:activated', [HOST.id, '']);
    expect(hostTabsStore.activeHostId).toBe(99);

    b.emit('notification:activated', [HOST.id, shell]);
    expect(hostTabsStore.activeHostId).toBe(HOST.id);
    expect(hostTabsStore.getWorkspace(HOST.id)?.activeTabId).toBe(shell);
    await waitFor(() => focus.mock.calls.length === 1 || null);
    off();
  });

  it('a tab closed meanwhile shows nothing', async () => {
    const b = await started();
    hostTabsStore.openWorkspace(99);
    flushSync();
    b.emit('notification:activated', [HOST.id, 'gone']);
    expect(hostTabsStore.activeHostId).toBe(99);
  });
});

describe('notification preferences in the main window', () => {
  it('are read again when "settings:changed" names either of them', async () => {
    const settings: Record<string, string> = {};
    const b = await started(settings);
    expect([notificationService.enabled, notificationService.alwaysShow]).toEqual([false, false]);
    settings['desktop_notifications'] = '1';
    settings['desktop_notifications_always'] = '1';
    b.emit('settings:changed', 'desktop_notifications');
    await waitFor(() => notificationService.enabled || null);
    expect(notificationService.alwaysShow).toBe(true);
    settings['desktop_notifications'] = '0';
    b.emit('settings:changed', 'desktop_notifications_always');
    await waitFor(() => !notificationService.enabled || null);
  });
});

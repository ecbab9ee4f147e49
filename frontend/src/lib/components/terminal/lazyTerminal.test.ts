// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, expect, it, vi } from 'vitest';
import type { Host } from '../../bridge/models';
import { connectionStore } from '../../connection/connectionStore.svelte';
import { HostTabsStore } from '../../workspace/hostTabsStore.svelte';
import { PaneFlashStore } from '../../workspace/paneFlashStore.svelte';
import { PaneZoomStore } from '../../workspace/paneZoomStore.svelte';
import { ViewRegistry } from '../hostTabs/registry';
import { terminalProbe } from './fixtures/TerminalProbe.svelte';
import WorkspaceWithHosts from './fixtures/WorkspaceWithHosts.svelte';
import ShellView from './ShellView.svelte';

// The terminal's chunk arrives only when the test lets it.
let deliver: () => void = () => undefined;
const delivered = new Promise<void>((resolve) => (deliver = resolve));
vi.mock('./Terminal.svelte', async () => {
  await delivered;
  return { default: (await import('./fixtures/TerminalProbe.svelte')).default };
});

const HOST = { id: 1, name: 'web', hostName: 'web.lan', port: 22, username: 'ann', authMethod: 'password' } as Host;

let root: Record<string, unknown> | null = null;

afterEach(() => {
  vi.restoreAllMocks();
  if (root) unmount(root);
  root = null;
  document.body.innerHTML = '';
});

it('a shell dials only once its terminal can show what the shell prints', async () => {
  const connect = vi.spyOn(connectionStore, 'connect').mockResolvedValue({ ok: false } as never);
  const store = new HostTabsStore();
  const tabId = store.openTab(1, { kind: 'shell' });
  const registry = new ViewRegistry();
  registry.register('shell', ShellView);
  root = mount(WorkspaceWithHosts, {
    target: document.body,
    props: { hosts: [HOST], hostId: 1, store, zoom: new PaneZoomStore(), flash: new PaneFlashStore(), registry, openOverview: false },
  });
  flushSync();
  // Output before the terminal exists would be dropped: no dialling yet.
  await new Promise((resolve) => setTimeout(resolve, 20));
  expect(connect).not.toHaveBeenCalled();
  expect(terminalProbe.props).toBeNull();

  deliver();
  await vi.waitFor(() => expect(connect).toHaveBeenCalledTimes(1));
  flushSync();
  expect(terminalProbe.props).not.toBeNull();
  expect(connect.mock.calls[0]?.[0]).toBe(tabId);
});

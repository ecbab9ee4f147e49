// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { HostGroup } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import { testHost } from '../../../test-utils/hosts';
import type { LinkStatus } from '../../hosts/hostList';
import { themeStore } from '../../stores/themeStore.svelte';
import { $all, $testid, fakeBridge, settingsHandlers, settle, waitFor } from '../../../test-utils/fakeBridge';
import Sidebar, { type HostLinkState } from './Sidebar.svelte';

const host = testHost;
const prod: HostGroup = { id: 1, name: 'Prod', sortOrder: 0, createdAt: '', updatedAt: '' };

let root: Record<string, unknown> | null = null;
afterEach(() => {
  if (root) unmount(root);
  root = null;
  setBridge(null);
  document.body.innerHTML = '';
});

function render(props: Record<string, unknown>, settings: Record<string, string> = {}) {
  const values = { ...settings };
  const b = fakeBridge(settingsHandlers(values));
  setBridge(b);
  root = mount(Sidebar, { target: document.body, props: { hosts: [], groups: [], onopen: () => undefined, onnew: () => undefined, ...props } });
  flushSync();
  return { b, values };
}

const rowLabels = () => $all('sidebar-host').map((r) => r.querySelector('.label')?.textContent);

describe('Sidebar', () => {
  it('lists groups with their hosts, folds a group, and opens a host on click', async () => {
    const db = host({ name: 'db', groupId: 1 });
    const web = host({ name: 'web' });
    const onopen = vi.fn();
    render({ hosts: [web, db], groups: [prod], onopen });
    await settle();
    expect($all('sidebar-group').map((g) => g.textContent?.replace(/\s+/g, ' ').trim())).toEqual(['▼ Prod 1', '▼ Other 1']);
    expect(rowLabels()).toEqual(['db', 'web']);

    $all('sidebar-group')[0]!.click();
    flushSync();
    expect(rowLabels()).toEqual(['web']);

    $all('sidebar-host')[0]!.click();
    expect(onopen).toHaveBeenCalledWith(web.id);
  });

  it('"Hide inactive" keeps live hosts and says when none is left', async () => {
    const a = host({ name: 'a' });
    const b = host({ name: 'b' });
    const states = new Map<number, HostLinkState>([[a.id, { status: 'connected' }]]);
    render({ hosts: [a, b], groups: [], linkOf: (id: number) => states.get(id) });
    $testid('sidebar-hide-inactive')!.click();
    flushSync();
    expect(rowLabels()).toEqual(['a']);
    states.clear();
    // A new list of hosts re-reads the states.
    root && unmount(root);
    render({ hosts: [a, b], groups: [], linkOf: () => undefined });
    $testid('sidebar-hide-inactive')!.click();
    flushSync();
    expect(rowLabels()).toEqual([]);
    expect(document.body.textContent).toContain('No active connections');
  });

  it('the width comes from the setting, clamped, and a drag stores the new one once', async () => {
    const { values } = render({ hosts: [], groups: [] }, { sidebar_width: '50' });
    const nav = await waitFor(() => {
      const el = $testid('sidebar');
      return el?.style.width === '180px' && el;
    });
    expect(nav.style.width).toBe('180px');
    const handle = $testid('sidebar-handle')!;
    handle.setPointerCapture = () => undefined;
    handle.dispatchEvent(new MouseEvent('pointerdown', { clientX: 180, bubbles: true }));
    handle.dispatchEvent(new MouseEvent('pointermove', { clientX: 333.4, bubbles: true }));
    handle.dispatchEvent(new MouseEvent('pointermove', { clientX: 900, bubbles: true }));
    expect(values.sidebar_width).toBe('50'); // nothing stored while dragging
    handle.dispatchEvent(new MouseEvent('pointerup', { clientX: 900, bubbles: true }));
    flushSync();
    await settle();
    expect(nav.style.width).toBe('480px');
    expect(values.sidebar_width).toBe('480');
  });

  it('badges follow the settings; disconnect asks first', async () => {
    const a = host({ name: 'a', notes: '\nroot pw in vault\n', autoConnect: true });
    const ondisconnect = vi.fn();
    const terminals: LinkStatus[] = ['connected', 'reconnecting', 'disconnected'];
    themeStore.settings.showMuxBadge = true;
    try {
      render({
        hosts: [a],
        groups: [],
        linkOf: () => ({ status: 'connected', classical: true }),
        terminalsOf: () => terminals,
        extraChannelsOf: () => 1,
        ondisconnect,
      });
      expect($testid('sidebar-mux-badge')?.textContent).toBe('3');
      const row = $testid('sidebar-host')!;
      expect(row.querySelector('[title^="Has notes"]')?.getAttribute('title')).toBe('Has notes: root pw in vault');
      expect(row.querySelector('[title="Not quantum-safe"]')).not.toBeNull();
      $testid('sidebar-disconnect')!.click();
      flushSync();
      expect(ondisconnect).not.toHaveBeenCalled();
      expect(document.body.textContent).toContain('Disconnect from a?');
      $testid('confirm-dialog-confirm')!.click();
      flushSync();
      expect(ondisconnect).toHaveBeenCalledWith(a.id);
    } finally {
      themeStore.settings.showMuxBadge = false;
    }
  });
});

// @vitest-environment jsdom
// The layout manager of the host-settings window against a fake backend:
// the snapshot apart from the named layouts, save (with the overwrite
// question), apply, default, rename, delete, and the refresh on
// "workspaces:changed"; the window opens on it with view=layouts.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../../i18n';
import HostSettingsWindow from '../../../roots/HostSettingsWindow.svelte';
import type { Workspace } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import { $all as allByTestId, $testid as byTestId, appError, fakeBridge, settingsHandlers, waitFor, type FakeBridge } from '../../../test-utils/fakeBridge';
import { testHost } from '../../../test-utils/hosts';
import LayoutsPanel from './LayoutsPanel.svelte';

let root: Record<string, unknown> | null = null;

const ws = (id: number, name: string, extra: Partial<Workspace> = {}): Workspace => ({
  id,
  hostId: 4,
  name,
  paneTree: { kind: 'leaf', tabs: [{ kind: 'shell' }] },
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-02T00:00:00Z',
  ...extra,
});

let stored: Workspace[];
let b: FakeBridge;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  stored = [ws(9, '', { isLastSession: true }), ws(1, 'work', { isDefault: true }), ws(2, 'night')];
  b = fakeBridge({
    'App.ListWorkspaces': () => stored.map((w) => ({ ...w })),
    'App.DeleteWorkspace': (id) => {
      stored = stored.filter((w) => w.id !== id);
    },
    'App.SetDefaultWorkspace': (_h, id) => {
      stored = stored.map((w) => ({ ...w, isDefault: w.id === id }));
    },
    'App.SaveWorkspace': (w) => {
      const rec = w as Workspace;
      if (rec.name === 'boom') throw appError('DB_001', 'disk full');
      stored = stored.map((s) => (s.id === rec.id ? rec : s));
      return rec;
    },
  });
  setBridge(b);
});

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  setBridge(fakeBridge());
  setLocale('en');
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

const argsOf = (op: string) => b.calls.filter((c) => c.op === op).map((c) => c.args);
function click(testid: string, index = 0): void {
  const el = allByTestId(testid)[index];
  if (!el) throw new Error(`no ${testid}`);
  el.click();
  flushSync();
}
function type(testid: string, value: string): void {
  const el = byTestId<HTMLInputElement>(testid);
  if (!el) throw new Error(`no ${testid}`);
  el.value = value;
  el.dispatchEvent(new Event('input'));
  flushSync();
}
const names = () => allByTestId('layout-row').map((r) => r.dataset.name);

async function open(): Promise<void> {
  root = mount(LayoutsPanel, { target: document.body, props: { hostId: 4 } });
  await waitFor(() => allByTestId('layout-row').length === 2);
}

describe('LayoutsPanel', () => {
  it('lists the named layouts with the last session apart', async () => {
    await open();
    expect(names()).toEqual(['work', 'night']);
    expect(byTestId('layouts-last-session')?.textContent).toContain('Last session');
    expect(byTestId('layout-default')?.closest('li')?.dataset.name).toBe('work');
  });

  it('saving asks the main window; an existing name is confirmed first', async () => {
    await open();
    const cases: Array<{ name: string; overwrite: boolean; asDefault: boolean }> = [
      { name: 'fresh', overwrite: false, asDefault: true },
      { name: 'night', overwrite: true, asDefault: false },
    ];
    for (const c of cases) {
      await waitFor(() => byTestId('layout-save-current'));
      click('layout-save-current');
      type('layout-name', `  ${c.name} `);
      if (c.asDefault) click('layout-default-check');
      click('layout-save-confirm');
      if (c.overwrite) {
        expect(argsOf('App.RequestSaveCurrentWorkspace')).toHaveLength(cases.indexOf(c));
        const dialog = await waitFor(() => byTestId('layout-overwrite-dialog'));
        dialog.querySelector<HTMLButtonElement>('button.danger, button.primary, [data-testid$="confirm"]')?.click();
        flushSync();
      }
      await waitFor(() => argsOf('App.RequestSaveCurrentWorkspace').length === cases.indexOf(c) + 1);
      expect(argsOf('App.RequestSaveCurrentWorkspace').at(-1)).toEqual([4, c.name, c.asDefault]);
    }
  });

  it('apply, default, rename and delete; the list follows "workspaces:changed"', async () => {
    await open();
    click('layout-apply', 1);
    await waitFor(() => argsOf('App.RequestApplyWorkspace').length === 1);
    expect(argsOf('App.RequestApplyWorkspace')[0]).toEqual([4, 2]);

    click('layout-make-default');
    await waitFor(() => byTestId('layout-default')?.closest('li')?.dataset.name === 'night');

    click('layout-rename', 0);
    type('layout-rename-input', ' day ');
    byTestId('layout-rename-input')?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    flushSync();
    await waitFor(() => names().includes('day'));
    expect((argsOf('App.SaveWorkspace')[0]?.[0] as Workspace).id).toBe(1);

    click('layout-rename', 0);
    type('layout-rename-input', 'boom');
    byTestId('layout-rename-input')?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    flushSync();
    const failure = await waitFor(() => byTestId('layouts-failure'));
    expect(failure.textContent).toContain('disk full');

    click('layout-delete', 1);
    await waitFor(() => names().length === 1);

    stored = [...stored, ws(3, 'added')];
    b.emit('workspaces:changed');
    await waitFor(() => names().includes('added'));
  });
});

describe('host-settings window', () => {
  it('view=layouts opens on the layouts of a saved host', async () => {
    const host = testHost({ id: 4, name: 'box' });
    setBridge(
      (b = fakeBridge({
        ...settingsHandlers({}),
        'App.GetHost': () => host,
        'App.GetGroups': () => [],
        'App.GetSSHKeys': () => [],
        'App.ScanSSHKeys': () => [],
        'App.GetSessionIDForHost': () => '',
        'App.ListWorkspaces': () => stored,
      })),
    );
    root = mount(HostSettingsWindow, { target: document.body, props: { search: '?host=4&view=layouts' } });
    await waitFor(() => byTestId('layouts-panel'));
    expect(names()).toEqual(['work', 'night']);
  });
});

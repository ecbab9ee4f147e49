// The main window's handling of the other windows' layout requests:
// "workspace:save" overwrites a layout of the same name (same id and
// creation time) or makes a new one and announces it; "workspace:apply"
// rebuilds the host's workspace, and does nothing for a layout that is gone.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Host, Workspace } from '../bridge/models';
import { setBridge } from '../bridge/runtime';
import { fakeBridge, waitFor, type FakeBridge } from '../../test-utils/fakeBridge';
import { hostTabsStore } from './hostTabsStore.svelte';
import { startWorkspaceService, type WorkspaceService } from './workspaceService.svelte';

const host = { id: 4, name: 'box', hostName: '127.0.0.1', port: 22, username: 'me', authMethod: 'agent' } as Host;
const named: Workspace = {
  id: 5,
  hostId: 4,
  name: 'night',
  paneTree: { kind: 'leaf', tabs: [{ kind: 'notes', label: 'Notes' }, { kind: 'overview', label: 'Overview' }] },
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-02T00:00:00Z',
};

let b: FakeBridge;
let service: WorkspaceService | null = null;

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  b = fakeBridge({
    'App.ListWorkspaces': (id) => (id === 4 ? [{ ...named, isLastSession: false }, { ...named, id: 6, name: '', isLastSession: true }] : []),
    'App.SaveWorkspace': (w) => ({ ...(w as Workspace), id: (w as Workspace).id || 77 }),
  });
  setBridge(b);
  service = startWorkspaceService((id) => (id === 4 ? host : undefined), (id) => hostTabsStore.openWorkspace(id));
});

afterEach(() => {
  service?.stop();
  service = null;
  for (const id of [...hostTabsStore.workspaces.keys()]) hostTabsStore.closeWorkspace(id);
  setBridge(fakeBridge());
  vi.restoreAllMocks();
});

const argsOf = (op: string) => b.calls.filter((c) => c.op === op).map((c) => c.args);

describe('workspace:save', () => {
  const cases: Array<{ name: string; want: Partial<Workspace> }> = [
    { name: 'night', want: { id: 5, createdAt: '2026-01-01T00:00:00Z', isDefault: true } },
    { name: 'fresh', want: { id: 0, createdAt: '', isDefault: true } },
  ];
  for (const c of cases) {
    it(`saves the live layout as "${c.name}"`, async () => {
      hostTabsStore.openWorkspace(4);
      hostTabsStore.openTab(4, { kind: 'notes', title: 'Notes' });
      b.emit('workspace:save', [4, c.name, true]);
      await waitFor(() => argsOf('App.NotifyWorkspacesChanged').length === 1);
      const saved = argsOf('App.SaveWorkspace')[0]?.[0] as Workspace;
      expect(saved).toMatchObject({ ...c.want, hostId: 4, name: c.name });
      expect(saved.paneTree).toEqual({ kind: 'leaf', tabs: [{ kind: 'notes', label: 'Notes' }] });
    });
  }

  it('does nothing for a host without an open workspace', async () => {
    b.emit('workspace:save', [9, 'x', false]);
    await new Promise((r) => setTimeout(r, 20));
    expect(argsOf('App.SaveWorkspace')).toEqual([]);
  });
});

describe('workspace:apply', () => {
  it('rebuilds the workspace from the layout and shows it; a layout that is gone changes nothing', async () => {
    b.emit('workspace:apply', [4, 123]);
    await new Promise((r) => setTimeout(r, 20));
    expect(hostTabsStore.getWorkspace(4)).toBeNull();
    b.emit('workspace:apply', [4, 5]);
    await waitFor(() => hostTabsStore.getWorkspace(4));
    expect(hostTabsStore.getWorkspace(4)?.tabs.map((t) => t.kind)).toEqual(['notes', 'overview']);
    expect(hostTabsStore.activeHostId).toBe(4);
    expect(argsOf('App.AppendWorkspaceLog').some(([line]) => String(line).startsWith('RESTORE '))).toBe(true);
  });
});

// The main window's side of saved layouts: the continuous last-session
// snapshot, the restore on connect, and the requests another window sends
// ("workspace:apply", "workspace:save"), which only this window can serve
// because only it holds the live panes.

import type { Host, PaneNode as SavedNode, Workspace as SavedWorkspace } from '../bridge/models';
import { App } from '../bridge/generated';
import { bridge } from '../bridge/runtime';
import { connectionStore } from '../connection/connectionStore.svelte';
import { loadPreviewContent } from '../sftp/filePreviewService';
import { sftpStore } from '../sftp/sftpStore.svelte';
import { themeStore } from '../stores/themeStore.svelte';
import { getTerminalHandle } from '../terminal/terminalRegistry';
import { hostTabsStore, type HostTabsStore } from './hostTabsStore.svelte';
import { LastSessionSnapshots, watchSnapshots } from './lastSessionSnapshot.svelte';
import { outline, serialisePaneTree, type SerialiseDeps } from './layoutCodec';
import { WorkspaceRestore, type RestoreDeps } from './workspaceRestore';

/** A diagnostic line in the workspace log; failures are ignored. */
export function workspaceLog(line: string): void {
  void App.AppendWorkspaceLog(line).catch(() => undefined);
}

/** The browser state of a session as the layout tree reads it. */
export const browserOf: SerialiseDeps['browserOf'] = (sessionId) => sftpStore.get(sessionId);

export interface NamedSaveApi {
  ListWorkspaces(hostId: number): Promise<SavedWorkspace[]>;
  SaveWorkspace(ws: SavedWorkspace | null): Promise<SavedWorkspace>;
  NotifyWorkspacesChanged(): Promise<void>;
}

/**
 * Saves the live layout of a host under a name: a named layout of that name
 * is overwritten (same id and creation time), otherwise a new one is made.
 * Nothing happens without an open workspace.
 */
export async function saveNamedLayout(
  api: NamedSaveApi,
  tabs: Pick<HostTabsStore, 'getWorkspace'>,
  hostId: number,
  name: string,
  isDefault: boolean,
  deps: SerialiseDeps = {},
): Promise<SavedWorkspace | null> {
  const ws = tabs.getWorkspace(hostId);
  if (!ws) return null;
  const tree = serialisePaneTree(ws, deps);
  deps.log?.(`SAVE host ${hostId} "${name}" ${outline(tree)}`);
  const list = await api.ListWorkspaces(hostId);
  const same = list.find((w) => !w.isLastSession && w.name === name);
  const record: SavedWorkspace = {
    id: same?.id ?? 0,
    hostId,
    name,
    isDefault,
    paneTree: tree,
    createdAt: same?.createdAt ?? '',
    updatedAt: same?.updatedAt ?? '',
  };
  const saved = await api.SaveWorkspace(record);
  await api.NotifyWorkspacesChanged();
  return saved;
}

function restoreDeps(closeTab?: (hostId: number, tabId: string) => void): RestoreDeps {
  return {
    ...(closeTab ? { closeTab } : {}),
    api: App,
    tabs: hostTabsStore,
    connections: {
      get: (id) => connectionStore.get(id),
      getConnections: () => connectionStore.getConnections(),
      hold: (id, form) => connectionStore.states.apply(id, { type: 'connecting', form }),
      fail: (id, message) => connectionStore.states.apply(id, { type: 'failed', message }),
      connect: (id, form, options) => connectionStore.connect(id, form, options),
    },
    browser: {
      get: (s) => sftpStore.get(s),
      addRoot: (s, r) => sftpStore.addRoot(s, r),
      setActiveRoot: (s, r) => sftpStore.setActiveRoot(s, r),
      toggleExpanded: (s, p) => sftpStore.toggleExpanded(s, p),
      setSelectedPath: (s, p) => sftpStore.setSelectedPath(s, p),
      openPreview: (s, p, pin, mode) => sftpStore.openPreview(s, p, pin, mode),
      closePreview: (s, p) => sftpStore.closePreview(s, p),
      setActivePreview: (s, i) => sftpStore.setActivePreview(s, i),
      load: (s, p) => loadPreviewContent(s, p),
    },
    terminalReady: (id) => getTerminalHandle(id) !== undefined,
    fontSize: (id, size) => themeStore.setTabFontSize(id, size),
    log: workspaceLog,
  };
}

export interface WorkspaceService {
  readonly snapshots: LastSessionSnapshots;
  readonly restore: WorkspaceRestore;
  stop(): void;
}

/**
 * Starts the main window's layout work. `hostOf` looks a saved host up;
 * `show` brings a host's workspace to the front.
 */
export function startWorkspaceService(
  hostOf: (id: number) => Host | undefined,
  show: (hostId: number) => void,
  closeTab?: (hostId: number, tabId: string) => void,
): WorkspaceService {
  const snapshots = new LastSessionSnapshots({
    workspaces: () => hostTabsStore.workspaces,
    connections: () => connectionStore.getConnections(),
    fontSizes: () => themeStore.tabFontSizes,
    browserOf,
    save: (hostId: number, tree: SavedNode) => App.SaveLastSessionWorkspace(hostId, tree),
    log: workspaceLog,
    warn: (m) => console.warn(m),
  });
  const restore = new WorkspaceRestore(restoreDeps(closeTab));
  const stopWatch = watchSnapshots(snapshots, () => [hostTabsStore.workspaces, themeStore.tabFontSizes]);
  // Parked files restores wake when a connection or a browser changes.
  let stopWake = $effect.root(() => {
    $effect(() => {
      void connectionStore.getConnections();
      void sftpStore.sessions.size;
      restore.wake();
    });
  });
  const b = bridge();
  const offs = [
    b.on('workspace:apply', (data) => {
      const [hostId, workspaceId] = Array.isArray(data) ? data : [];
      const host = typeof hostId === 'number' ? hostOf(hostId) : undefined;
      if (!host || typeof workspaceId !== 'number') return;
      void restore
        .applyById(host, workspaceId)
        .then((applied) => applied && show(host.id))
        .catch((e) => console.warn('applying a saved layout failed', e));
    }),
    b.on('workspace:save', (data) => {
      const [hostId, name, isDefault] = Array.isArray(data) ? data : [];
      if (typeof hostId !== 'number' || typeof name !== 'string' || name.trim() === '') return;
      void saveNamedLayout(App, hostTabsStore, hostId, name.trim(), isDefault === true, {
        browserOf,
        fontSizes: themeStore.tabFontSizes,
        log: workspaceLog,
      }).catch((e) => console.warn('saving the layout failed', e));
    }),
  ];
  return {
    snapshots,
    restore,
    stop: () => {
      for (const off of offs) off();
      stopWatch();
      stopWake();
      stopWake = () => undefined;
    },
  };
}

// Bringing a saved layout back to life: the tabs and panes replace the
// host's workspace, then the shells connect one after another (parallel
// opens break channel opening on the server), protected ones re-attaching
// to their tmux session, plain ones starting in their saved directory, while
// each files tab puts its root, tree and open files back once the host's
// browser exists.

import type { Host, PaneNode as SavedNode, TabState, Workspace as SavedWorkspace } from '../bridge/models';
import type { ConnectionState } from '../connection/connectionState';
import type { ConnectCallOptions, ConnectOutcome, HostConnectForm } from '../connection/connectionStore.svelte';
import { isConnectFailure } from '../errors';
import type { SftpBrowserState } from '../sftp/sftpStore.svelte';
import { deserialisePaneTree, effectiveAutoRestoreMode, liveOutline, outline } from './layoutCodec';
import type { PaneNode } from './paneTree';
import type { AnyHostTab } from './tabKinds';

export const SHELL_READY_TIMEOUT_MS = 8000;
export const SHELL_READY_POLL_MS = 150;
export const STARTUP_SETTLE_MS = 600;
export const FILES_RESTORE_TRIES = 40;
export const FILES_RESTORE_GAP_MS = 150;
/** How long a shell's terminal may take to appear before it connects anyway. */
export const TERMINAL_WAIT_MS = 10_000;

export interface RestoreDeps {
  /** Layout operations of the backend. */
  api: {
    ListWorkspaces(hostId: number): Promise<SavedWorkspace[]>;
    GetLastSessionWorkspace(hostId: number): Promise<SavedWorkspace | null>;
    DecryptPassword(encrypted: string): Promise<string>;
    SFTPList(sessionId: string, path: string): Promise<unknown>;
    SSHWrite(sessionId: string, text: string): Promise<void>;
  };
  tabs: {
    openWorkspace(hostId: number): void;
    setWorkspace(hostId: number, tabs: readonly AnyHostTab[], tree: PaneNode): void;
    ownerOfTab(tabId: string): number | null;
    getWorkspace(hostId: number): { tabs: readonly AnyHostTab[] } | null;
  };
  connections: {
    get(tabId: string): ConnectionState | undefined;
    getConnections(): ConnectionState[];
    /** Holds a shell's own connect off until its turn comes. */
    hold(tabId: string, form: HostConnectForm): void;
    /** Marks a held shell that will not be connected. */
    fail(tabId: string, message: string): void;
    connect(tabId: string, form: HostConnectForm, options: ConnectCallOptions): Promise<ConnectOutcome>;
  };
  browser: {
    get(sessionId: string): SftpBrowserState | undefined;
    addRoot(sessionId: string, root: string): void;
    setActiveRoot(sessionId: string, root: string): void;
    toggleExpanded(sessionId: string, path: string): void;
    setSelectedPath(sessionId: string, path: string | null): void;
    openPreview(sessionId: string, path: string, pin: boolean, mode?: string): void;
    closePreview(sessionId: string, path: string): void;
    setActivePreview(sessionId: string, index: number): void;
    /** Reads and seats a file's content (viewers that fetch their own only clear the loading mark). */
    load(sessionId: string, path: string): Promise<void>;
  };
  /**
   * Closes a tab the restored layout replaces, through the window's close
   * steps (its connection ends with it). Without it the tab only leaves the
   * store.
   */
  closeTab?: (hostId: number, tabId: string) => void;
  /** Whether a shell's terminal is there to take its output. */
  terminalReady: (tabId: string) => boolean;
  fontSize?: (tabId: string, size: number) => void;
  log?: (line: string) => void;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
}

const realSleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** The connect form of a saved host (the stored secret stays encrypted). */
export function hostForm(h: Host): HostConnectForm {
  return {
    id: h.id,
    name: h.name,
    hostName: h.hostName,
    port: h.port,
    username: h.username,
    authMethod: h.authMethod,
    keyPath: h.keyPath,
    x11Forwarding: h.x11Forwarding,
    passwordHash: h.passwordHash,
    cachedHostname: h.cachedHostname,
    cachedOs: h.cachedOs,
    cachedShell: h.cachedShell,
    cachedArch: h.cachedArch,
  };
}

interface ParkedJob {
  tabId: string;
  saved: TabState;
  bookmarks: readonly string[];
}

export class WorkspaceRestore {
  readonly #d: RestoreDeps;
  /** Host → its files restore that ran out of tries. */
  readonly #parked = new Map<number, ParkedJob[]>();

  constructor(deps: RestoreDeps) {
    this.#d = deps;
  }

  #sleep(ms: number): Promise<void> {
    return (this.#d.sleep ?? realSleep)(ms);
  }

  #now(): number {
    return (this.#d.now ?? Date.now)();
  }

  /**
   * Waits until a shell is connected with a session (yes) or failed (no);
   * while a question waits for the user the budget starts again.
   */
  async waitForShellReady(tabId: string, timeoutMs = SHELL_READY_TIMEOUT_MS): Promise<boolean> {
    let deadline = this.#now() + timeoutMs;
    for (;;) {
      const c = this.#d.connections.get(tabId);
      if (c?.status === 'connected' && c.sessionId) return true;
      if (c?.status === 'error') return false;
      const asking = !!(c?.pendingHostKey || c?.pendingPassphrase || c?.pendingPassword);
      if (asking) deadline = this.#now() + timeoutMs;
      else if (this.#now() >= deadline) return false;
      await this.#sleep(SHELL_READY_POLL_MS);
    }
  }

  /**
   * Replaces the host's workspace with a saved layout and starts its
   * restore. True when the restored tabs include a shell.
   */
  apply(host: Host, tree: SavedNode): boolean {
    const read = deserialisePaneTree(host.id, tree);
    // What the layout replaces goes properly: a shell left out of the store
    // would keep its session running unseen. A protected shell that comes
    // back under its own id stays as it is.
    const incoming = new Set(read.tabs.map((t) => t.id));
    for (const old of this.#d.tabs.getWorkspace(host.id)?.tabs ?? []) {
      if (!incoming.has(old.id)) this.#d.closeTab?.(host.id, old.id);
    }
    this.#d.tabs.openWorkspace(host.id);
    this.#d.tabs.setWorkspace(host.id, read.tabs, read.tree);
    const ws = this.#d.tabs.getWorkspace(host.id);
    const kept = new Set((ws?.tabs ?? []).map((t) => t.id));
    const saved = new Map([...read.saved].filter(([id]) => kept.has(id)));
    const tabs = read.tabs.filter((t) => kept.has(t.id));
    this.#d.log?.(`RESTORE host ${host.id} ${outline(tree)} -> ${liveOutline(read.tree, read.tabs)}`);
    if (read.skipped.length > 0) this.#d.log?.(`RESTORE host ${host.id} skipped kinds: ${read.skipped.join(', ')}`);
    for (const tab of tabs) {
      const size = saved.get(tab.id)?.fontSize;
      if (typeof size === 'number' && size > 0) this.#d.fontSize?.(tab.id, size);
    }
    void this.run(host, tabs, saved);
    return tabs.some((t) => t.kind === 'shell');
  }

  /** The restore steps over the restored tabs, in the order of the tab list. */
  async run(host: Host, tabs: readonly AnyHostTab[], saved: ReadonlyMap<string, TabState>): Promise<void> {
    const form = hostForm(host);
    // A shell that is already live (a protected one the layout kept) is left alone.
    const live = (id: string) => {
      const status = this.#d.connections.get(id)?.status;
      return status !== undefined && status !== 'disconnected' && status !== 'error';
    };
    const shells = tabs.filter((t) => t.kind === 'shell' && !live(t.id));
    // Held before any view mounts, so no shell connects out of turn.
    for (const tab of shells) this.#d.connections.hold(tab.id, form);
    const bookmarks = host.sftpRoots ?? [];
    for (const tab of tabs) {
      if (tab.kind === 'sftp') void this.restoreFiles(host.id, tab.id, saved.get(tab.id) ?? { kind: 'files' }, bookmarks);
    }

    if ((host.authMethod === 'password' || host.authMethod === 'key') && form.passwordHash) {
      const secret = await this.#d.api.DecryptPassword(form.passwordHash).catch(() => '');
      if (secret) form.password = secret;
    }
    let unreachable = '';
    for (const tab of shells) {
      if (tab.kind !== 'shell' || this.#d.tabs.ownerOfTab(tab.id) !== host.id) continue;
      if (unreachable) {
        // The host could not be reached: said once, the rest stay as they are.
        this.#d.connections.fail(tab.id, unreachable);
        continue;
      }
      const persistent = tab.state.persistent === true;
      await this.#terminal(tab.id);
      const options: ConnectCallOptions = persistent
        ? { persistent: true, attachOnly: true, quiet: true, newTab: true }
        : { newTab: false, ...(tab.state.cwd ? { initialCwd: tab.state.cwd } : {}) };
      try {
        const outcome = await this.#d.connections.connect(tab.id, form, options);
        if (outcome === 'prompt') await this.waitForShellReady(tab.id);
      } catch (e) {
        if (isConnectFailure(e)) unreachable = e instanceof Error ? e.message : String(e);
        continue;
      }
      const command = saved.get(tab.id)?.startupCmd ?? '';
      if (!persistent && command) void this.#startup(tab.id, command);
    }
  }

  async #terminal(tabId: string): Promise<void> {
    const end = this.#now() + TERMINAL_WAIT_MS;
    while (!this.#d.terminalReady(tabId) && this.#now() < end) await this.#sleep(50);
  }

  async #startup(tabId: string, command: string): Promise<void> {
    if (!(await this.waitForShellReady(tabId))) return;
    await this.#sleep(STARTUP_SETTLE_MS);
    const session = this.#d.connections.get(tabId)?.sessionId;
    if (session) await this.#d.api.SSHWrite(session, `${command}\r`).catch(() => undefined);
  }

  #liveSession(hostId: number): string | null {
    for (const c of this.#d.connections.getConnections()) {
      if (c.hostId === hostId && c.status === 'connected' && c.sessionId && this.#d.browser.get(c.sessionId)) return c.sessionId;
    }
    return null;
  }

  /** Puts a files tab's root, tree and open files back; parked when the host never shows up. */
  async restoreFiles(hostId: number, tabId: string, saved: TabState, bookmarks: readonly string[] = []): Promise<boolean> {
    for (let i = 0; i < FILES_RESTORE_TRIES; i++) {
      if (this.#d.tabs.ownerOfTab(tabId) !== hostId) return false;
      const session = this.#liveSession(hostId);
      if (session) {
        await this.#seatFiles(session, saved, bookmarks);
        return true;
      }
      await this.#sleep(FILES_RESTORE_GAP_MS);
    }
    // A later job for the same host replaces this one.
    this.#parked.set(hostId, [{ tabId, saved, bookmarks }]);
    return false;
  }

  /** A connection or a browser changed: parked jobs whose host is now connected run again. */
  wake(): void {
    for (const [hostId, jobs] of [...this.#parked]) {
      const connected = this.#d.connections.getConnections().some((c) => c.hostId === hostId && c.status === 'connected');
      if (!connected) continue;
      this.#parked.delete(hostId);
      for (const job of jobs) void this.restoreFiles(hostId, job.tabId, job.saved, job.bookmarks);
    }
  }

  parkedHosts(): number[] {
    return [...this.#parked.keys()];
  }

  async #lists(session: string, path: string): Promise<boolean> {
    try {
      await this.#d.api.SFTPList(session, path);
      return true;
    } catch {
      return false;
    }
  }

  async #seatFiles(session: string, saved: TabState, bookmarks: readonly string[]): Promise<void> {
    const b = this.#d.browser;
    for (const mark of bookmarks) if (await this.#lists(session, mark)) b.addRoot(session, mark);
    const root = typeof saved.root === 'string' ? saved.root : '';
    if (root && (await this.#lists(session, root))) {
      b.addRoot(session, root);
      b.setActiveRoot(session, root);
    } else {
      const home = b.get(session)?.homeDir;
      if (home) b.setActiveRoot(session, home);
    }
    for (const dir of saved.expanded ?? []) {
      if (!b.get(session)?.expandedPaths.has(dir)) b.toggleExpanded(session, dir);
    }
    if (saved.selected) b.setSelectedPath(session, saved.selected);
    const files = saved.openFiles ?? (saved.openFile ? [saved.openFile] : []);
    for (const file of files) {
      if (!file?.path) continue;
      b.openPreview(session, file.path, true, file.mode || 'preview');
      try {
        await b.load(session, file.path);
      } catch {
        const open = b.get(session)?.openPreviews.find((p) => p.path === file.path);
        if (open && !open.dirty) b.closePreview(session, file.path);
      }
    }
    const front = files[Math.min(Math.max(0, saved.activeFile ?? 0), Math.max(0, files.length - 1))];
    const state = b.get(session);
    const at = front && state ? state.openPreviews.findIndex((p) => p.path === front.path) : -1;
    if (at >= 0) b.setActivePreview(session, at);
  }

  /**
   * Restores the layout a connect of the host should bring back. True when
   * it took over connecting (the restored layout has a shell).
   */
  async tryRestoreOnConnect(host: Host): Promise<boolean> {
    const mode = effectiveAutoRestoreMode(host);
    if (mode === 'none') return false;
    if (mode === 'lastSession') {
      const last = await this.#d.api.GetLastSessionWorkspace(host.id).catch(() => null);
      if (last?.paneTree) return this.apply(host, last.paneTree);
    }
    const list = await this.#d.api.ListWorkspaces(host.id).catch(() => [] as SavedWorkspace[]);
    const chosen = list.find((w) => w.isDefault && !w.isLastSession);
    return chosen ? this.apply(host, chosen.paneTree) : false;
  }

  /** "workspace:apply": the layout with that id, when it still exists. */
  async applyById(host: Host, workspaceId: number): Promise<boolean> {
    const list = await this.#d.api.ListWorkspaces(host.id);
    const chosen = list.find((w) => w.id === workspaceId);
    if (!chosen) return false;
    this.apply(host, chosen.paneTree);
    return true;
  }
}

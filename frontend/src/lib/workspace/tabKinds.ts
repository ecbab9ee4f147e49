// The kinds of tab a host workspace holds, their records and the defaults
// each kind starts with.

export type TabKind =
  | 'overview'
  | 'shell'
  | 'sftp'
  | 'filePreview'
  | 'monitor'
  | 'docker'
  | 'dockerShell'
  | 'dockerLogs'
  | 'notes'
  | 'externalDoc';

/** Kinds without state of their own. */
export type NoState = Record<string, never>;

export interface ShellTabState {
  cols: number;
  rows: number;
  /** Kept alive in tmux on the host (a protected shell). */
  persistent?: boolean;
  tmuxLabel?: string;
  /** Last working directory the shell reported. */
  cwd?: string;
  /** Title the shell set through an escape sequence. */
  oscTitle?: string;
  /** Progress the shell reported (OSC 9;4); absent when there is none. */
  progress?: ShellProgress;
}

/** A progress report as the tab keeps it. */
export interface ShellProgress {
  /** 1 normal, 2 error, 3 indeterminate, 4 paused. */
  state: 1 | 2 | 3 | 4;
  /** Percent, 0 to 100. */
  value: number;
}

export interface SftpTabState {
  sessionId: string;
  path: string;
  /** The file browser keeps further fields of its own here. */
  [field: string]: unknown;
}

export interface FilePreviewTabState {
  sessionId: string;
  path: string;
  editable: boolean;
}

export interface ContainerTabState {
  containerId: string;
  containerName: string;
}

export interface ExternalDocTabState {
  url: string;
  loading: boolean;
  contentType?: string;
  content?: string;
  isBinary?: boolean;
  docTitle?: string;
  finalUrl?: string;
  error?: string;
}

export interface TabStateByKind {
  overview: NoState;
  shell: ShellTabState;
  sftp: SftpTabState;
  filePreview: FilePreviewTabState;
  monitor: NoState;
  docker: NoState;
  dockerShell: ContainerTabState;
  dockerLogs: ContainerTabState;
  notes: NoState;
  externalDoc: ExternalDocTabState;
}

export interface HostTab<K extends TabKind = TabKind> {
  readonly id: string;
  readonly hostId: number;
  readonly kind: K;
  readonly title: string;
  readonly icon?: string;
  readonly closable: boolean;
  readonly state: Readonly<TabStateByKind[K]>;
}

/** Any tab record; narrowing on `kind` narrows `state`. */
export type AnyHostTab = { [K in TabKind]: HostTab<K> }[TabKind];

/** Fields a state update may carry, for whichever kind the tab has. */
export type TabStateChanges = { [K in TabKind]: Partial<TabStateByKind[K]> }[TabKind];

export interface KindInfo<K extends TabKind> {
  title: string;
  /** A fresh copy on every call. */
  state: () => TabStateByKind[K];
  /** At most one tab of the kind per workspace. */
  singleton: boolean;
  icon: string;
  /** The kind's name in a saved layout. */
  savedAs: string;
}

export const TAB_KINDS: { readonly [K in TabKind]: KindInfo<K> } = {
  overview: { title: 'Overview', state: () => ({}), singleton: true, icon: 'grid', savedAs: 'overview' },
  shell: { title: 'Terminal', state: () => ({ cols: 80, rows: 24 }), singleton: false, icon: 'terminal', savedAs: 'shell' },
  sftp: { title: 'Files', state: () => ({ sessionId: '', path: '/' }), singleton: false, icon: 'folder', savedAs: 'files' },
  filePreview: {
    title: 'Preview',
    state: () => ({ sessionId: '', path: '', editable: false }),
    singleton: false,
    icon: 'file',
    savedAs: 'filePreview',
  },
  monitor: { title: 'Monitor', state: () => ({}), singleton: true, icon: 'chart-line', savedAs: 'monitor' },
  docker: { title: 'Docker', state: () => ({}), singleton: true, icon: 'box', savedAs: 'docker' },
  dockerShell: {
    title: 'Container',
    state: () => ({ containerId: '', containerName: '' }),
    singleton: false,
    icon: 'box',
    savedAs: 'dockerShell',
  },
  dockerLogs: {
    title: 'Logs',
    state: () => ({ containerId: '', containerName: '' }),
    singleton: false,
    icon: 'box',
    savedAs: 'dockerLogs',
  },
  notes: { title: 'Notes', state: () => ({}), singleton: true, icon: 'note', savedAs: 'notes' },
  externalDoc: { title: 'Document', state: () => ({ url: '', loading: false }), singleton: false, icon: 'file', savedAs: 'externalDoc' },
};

export function isSingletonKind(kind: TabKind): boolean {
  return TAB_KINDS[kind].singleton;
}

/** Kinds whose tabs need the host's live session; see `closeSessionTabs`. */
const SESSION_KINDS: ReadonlySet<TabKind> = new Set<TabKind>(['shell', 'sftp', 'filePreview', 'monitor', 'docker']);

/** Closed when the whole host disconnects; protected shells stay to be re-attached. */
export function needsLiveSession(tab: AnyHostTab): boolean {
  if (!SESSION_KINDS.has(tab.kind)) return false;
  return !(tab.kind === 'shell' && tab.state.persistent === true);
}

export function isProtectedShell(tab: AnyHostTab): boolean {
  return tab.kind === 'shell' && tab.state.persistent === true;
}

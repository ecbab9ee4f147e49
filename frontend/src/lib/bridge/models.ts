// Records exchanged with the backend. Keys are the exact JSON keys korvane
// writes and reads; optional keys may be absent (or null) on the wire.

export interface Host {
  id: number;
  groupId?: number;
  name: string;
  hostName: string;
  port: number;
  username: string;
  authMethod: string;
  passwordHash?: string;
  keyId?: number;
  keyPath?: string;
  useAgent: boolean;
  x11Forwarding: boolean;
  sortOrder: number;
  theme?: string;
  themeLight?: string;
  fontSize?: number;
  dockerSocket?: string;
  restoreTunnels?: boolean;
  imagePasteAuto?: boolean;
  terminalBehavior?: string;
  color?: string;
  sftpMaxTextKB?: number;
  sftpMaxImageMB?: number;
  cachedHostname?: string;
  cachedOs?: string;
  cachedOsFamily?: string;
  cachedShell?: string;
  cachedArch?: string;
  cachedKernel?: string;
  cachedTmux?: string;
  cachedSftp?: string;
  cachedMachineId?: string;
  hostKeyFingerprint?: string;
  monitoringEnabled?: boolean;
  monitoringIntervalS?: number;
  maxTerminals?: number;
  scrollback?: number;
  restoreWorkspaceOnConnect?: boolean;
  autoRestoreMode?: string;
  autoConnect?: boolean;
  sftpRoots?: string[];
  sftpShowHidden?: boolean;
  notes?: string;
  keyInstallDeclined?: boolean;
  scanDeclined?: boolean;
  watchedContainers?: string[];
  dockerEnabled?: boolean;
  tmuxEnabled?: boolean;
  lastConnectedAt?: string;
  createdAt: string;
  updatedAt: string;
}

export interface HostGroup {
  id: number;
  name: string;
  parentId?: number;
  sortOrder: number;
  createdAt: string;
  updatedAt: string;
}

export interface SSHKey {
  id: number;
  name: string;
  privatePath: string;
  publicPath?: string;
  fingerprint: string;
  hasPassphrase: boolean;
  sortOrder: number;
  createdAt: string;
  updatedAt: string;
}

/** An open file inside a files tab; both keys always present. */
export interface FilePreviewState {
  path: string;
  /** The listed permission text ("-rw-r--r--"), or "preview" when none was known. */
  mode: string;
}

/** One saved tab; each kind reads only its own fields. */
export interface TabState {
  kind: string;
  label?: string;
  cwd?: string;
  startupCmd?: string;
  persistent?: boolean;
  tabUUID?: string;
  root?: string;
  expanded?: string[];
  selected?: string;
  openFiles?: FilePreviewState[];
  activeFile?: number;
  openFile?: FilePreviewState;
  path?: string;
  mode?: string;
  containerId?: string;
  containerName?: string;
  shell?: string;
  url?: string;
  fontSize?: number;
}

/** A node of a saved layout: "split" with two children or "leaf" with tabs. */
export interface PaneNode {
  kind: string;
  direction?: string;
  ratio?: number;
  children?: PaneNode[];
  tabs?: TabState[];
  activeIndex?: number;
}

/** A saved pane layout: a named one, or the host's last-session snapshot. */
export interface Workspace {
  id: number;
  hostId: number;
  name: string;
  isDefault?: boolean;
  isLastSession?: boolean;
  paneTree: PaneNode;
  createdAt: string;
  updatedAt: string;
}

/** Why the app started in a degraded state; `kind` is empty when all is well. */
export interface StartupProblem {
  kind: string;
  path: string;
}

export interface KeyPassphraseState {
  needed: boolean;
  unlocked: boolean;
}

/** Identifies a remembered password. The backend uses upper-case keys here. */
export interface PasswordTarget {
  HostID: number;
  Host: string;
  Port: number;
  Username: string;
}

/** What SSHConnect is asked to do. */
export interface SSHConnectionParams {
  HostID: number;
  Host: string;
  Port: number;
  Username: string;
  /** "password", "key" or "agent". */
  AuthMethod: string;
  /** The password, or the key's passphrase; may be empty. */
  Password: string;
  KeyPath: string;
  X11Forwarding: boolean;
}

/** The negotiated transport algorithms of a connection. */
export interface ConnSecurity {
  keyExchange: string;
  cipher: string;
  hostKeyAlgo: string;
  postQuantum: boolean;
}

/** What SSHConnect answers. */
export interface SessionInfo {
  ID: string;
  HostID: number;
  /** "connected", "unknown_host" or "host_key_changed". */
  Status: string;
  Fingerprint: string;
  PreviousFingerprint: string;
  Security: ConnSecurity | null;
}

/** What a system scan answers; with "ok" the host's cached values after the merge. */
export interface ScanResult {
  /** "ok", "unknown_host" or "host_key_changed". */
  status: string;
  fingerprint: string;
  previousFingerprint: string;
  hostname: string;
  os: string;
  /** "linux", "macos", "windows", "unknown" or "". */
  osFamily: string;
  arch: string;
  shell: string;
  kernel: string;
  /** "yes", "no" or "" (not probed). */
  tmuxInstalled: string;
  sftpSupported: string;
  machineId: string;
}

/** The application's own key pair; without a key only the paths are filled. */
export interface AppKeyStatus {
  exists: boolean;
  fingerprint: string;
  publicKeyLine: string;
  privatePath: string;
  publicPath: string;
}

/** How installing the application key on a host went. */
export interface AppKeyInstallResult {
  /** A fresh login with the key succeeded. */
  keyWorks: boolean;
  /** The host now uses the key (only ever with keyWorks). */
  switchedToKey: boolean;
  /** Why not, for the log; empty on success. */
  detail: string;
}

export interface HostKeyInfo {
  Host: string;
  Fingerprint: string;
  IsKnown: boolean;
}

export interface AgentStatus {
  available: boolean;
  /** "", "unsupported", "unreachable" or "no_keys". */
  reason: string;
  keys: number;
  socket: string;
}

/**
 * One entry of a remote directory. Names that are not valid UTF-8 carry
 * each stray byte as a character of U+10FF80..U+10FFFF: send `path` back
 * unchanged to operate on the file, and show those characters as U+FFFD.
 */
export interface FileEntry {
  name: string;
  path: string;
  /** A directory; for a symbolic link, whether its target is one. */
  isDir: boolean;
  isSymlink: boolean;
  target?: string;
  size: number;
  /** RFC 3339, UTC. */
  modTime: string;
  /** RFC 3339, UTC; "" when the server reports none. */
  accessTime: string;
  /** "-rw-r--r--", "drwxr-xr-x", "Lrwxrwxrwx", … */
  mode: string;
  owner: string;
  group: string;
  /** "code", "image", "pdf", "markdown", "html" or "binary". */
  mimeHint: string;
  /** ".go"; "" for directories and names without a dot. */
  ext: string;
}

/** A remote file read for a viewer or the editor. */
export interface FileContent {
  path: string;
  content: string;
  /** "utf8", "base64", or "" when no content was sent. */
  encoding: string;
  size: number;
  /** The file is larger than the host's limit: no content was sent. */
  truncated: boolean;
  modTime: string;
  accessTime: string;
  mimeHint: string;
}

/** One window of a followed file. */
export interface TailChunk {
  content: string;
  /** Where the next poll starts. */
  offset: number;
  size: number;
  /** The file shrank: clear what is shown. */
  rotated: boolean;
}

export interface ArchiveEntry {
  name: string;
  size: number;
  isDir: boolean;
  modTime: string;
  mode: string;
  link?: string;
}

export interface UploadEntry {
  localPath: string;
  remotePath: string;
  size: number;
  /** Something already sits at the remote path. */
  exists: boolean;
}

export interface SkippedEntry {
  localPath: string;
  /** "permission", "symlink", "special" or "unreadable". */
  reason: string;
  detail?: string;
}

export interface UploadPlan {
  /** Parents before children. */
  dirs: string[];
  files: UploadEntry[];
  skipped: SkippedEntry[];
  totalBytes: number;
  conflicts: number;
}

export interface UploadFailure {
  localPath: string;
  remotePath: string;
  message: string;
}

export interface UploadResult {
  uploaded: number;
  bytes: number;
  failed: UploadFailure[];
  cancelled: boolean;
}

/** Data of "sftp:upload:progress". */
export interface UploadProgress {
  done: number;
  total: number;
  bytes: number;
  totalBytes: number;
  current: string;
}

/** Data of "sftp:dir:changed". */
export interface DirsChanged {
  hostId: number;
  dirs: string[];
}

/** The picture on the system clipboard (desktop windows), as PNG. */
export interface ClipboardImage {
  base64: string;
  /** "png", without a dot. */
  ext: string;
  /** The file name the clipboard carries; empty on this platform. */
  name: string;
  bytes: number;
}

/** One protected (tmux) session on a host. */
export interface TmuxSessionInfo {
  /** "korvane-" + the tab's UUID. */
  name: string;
  tabUUID: string;
  /** At least one tmux client is attached. */
  attached: boolean;
  /** RFC 3339, UTC. */
  createdAt: string;
  windows: number;
  label: string;
  owner: string;
  /** Stamped by another installation: never restored in bulk. */
  foreign: boolean;
}

/** Shell integration on a host: what its login shell is and whether the snippet is hooked in. */
export interface IntegrationStatus {
  shell: string;
  /** The rc file that would be edited; "" when unsupported. */
  rcPath: string;
  installed: boolean;
  supported: boolean;
  /** Why not, for the user; "" when supported. */
  reason: string;
}

export interface TunnelInfo {
  localPort: number;
  remoteHost: string;
  remotePort: number;
  /** The last attempt to reach the target failed. */
  targetDown: boolean;
  /** The server's reason; absent when empty. */
  targetError?: string;
}

export interface HostTunnelInfo extends TunnelInfo {
  sessionId: string;
}

export interface TunnelSpec {
  localPort: number;
  remoteHost: string;
  remotePort: number;
}

export interface TunnelFail extends TunnelSpec {
  reason: string;
}

/** Payload of "tunnels:restored". */
export interface TunnelRestoreResult {
  hostId: number;
  restored: TunnelSpec[];
  failed: TunnelFail[];
}

export interface FetchExternalURLResult {
  /** Lower case, without parameters. */
  contentType: string;
  /** Text, or Base64 when isBinary. */
  body: string;
  isBinary: boolean;
  size: number;
  title: string;
  finalUrl: string;
}

/** Whether a host's Docker daemon answers ("docker:available:<hostId>"). */
export interface DockerInfo {
  available: boolean;
  serverVersion?: string;
  os?: string;
  arch?: string;
  /** Why not, when not available. */
  error?: string;
}

export interface ContainerPort {
  ip?: string;
  privatePort: number;
  /** Absent when not published. */
  publicPort?: number;
  type: string;
}

export interface Container {
  /** The first 12 characters of the daemon's id. */
  id: string;
  name: string;
  image: string;
  /** running, exited, paused, restarting, created, removing or dead. */
  state: string;
  status: string;
  ports: ContainerPort[];
  /** Unix seconds. */
  createdAt: number;
  command: string;
}

/** One sample, every figure rounded to one decimal. */
export interface ContainerStats {
  id: string;
  cpu: number;
  memMB: number;
  memLimitMB: number;
  netRxMB: number;
  netTxMB: number;
}

/** A host's memory as its agent reports it (keys as the agent writes them). */
export interface MonitorMemStats {
  total_bytes: number;
  used_bytes: number;
  /** Memory available to new programs. */
  free_bytes: number;
  /** Used share, 0–100. */
  percent: number;
}

export interface DiskRateStat {
  device: string;
  mount: string;
  fstype: string;
  totalBytes: number;
  usedBytes: number;
  freeBytes: number;
  usedPct: number;
  /** Bytes per second since the previous reading; 0 on the first one. */
  readBytesS: number;
  writeBytesS: number;
}

export interface NetRateStat {
  interface: string;
  /** "Ethernet", "Wi-Fi" or "unknown". */
  type: string;
  /** Bytes per second since the previous reading; 0 on the first one. */
  recvBytesS: number;
  sentBytesS: number;
}

/** One reading of a monitored host ("monitor:update:<hostId>"). */
export interface MetricsUpdate {
  hostId: number;
  version: string;
  /** "linux", "darwin" or "windows". */
  os: string;
  /** "amd64" or "arm64". */
  arch: string;
  cpuUsagePercent: number;
  memory: MonitorMemStats;
  /** Empty when the agent found none. */
  disks: DiskRateStat[];
  network: NetRateStat[];
  /** Unix seconds of the reading. */
  timestamp: number;
}

/** A monitor's state change ("monitor:status:<hostId>"). */
export interface MonitorStatus {
  hostId: number;
  state: 'deploying' | 'polling' | 'stale' | 'stopped' | 'error';
  /** Absent when empty. */
  message?: string;
}

/** One host of a host-list file: descriptions only, never credentials. */
export interface HostListEntry {
  name: string;
  hostName: string;
  port: number;
  username: string;
  authMethod?: string;
  group?: string;
  sort?: number;
  color?: string;
  theme?: string;
  themeLight?: string;
  fontSize?: number;
  terminalBehavior?: string;
  x11Forwarding?: boolean;
  maxTerminals?: number;
  scrollback?: number;
  sftpMaxTextKB?: number;
  sftpMaxImageMB?: number;
  dockerSocket?: string;
  cachedHostname?: string;
  cachedOs?: string;
  cachedOsFamily?: string;
  cachedShell?: string;
  cachedArch?: string;
  cachedKernel?: string;
  cachedTmux?: string;
  cachedSftp?: string;
  cachedMachineId?: string;
  hostKeyFingerprint?: string;
  sftpRoots?: string[];
  sftpShowHidden?: boolean;
  watchedContainers?: string[];
}

/** What an import would do. */
export interface ImportPlan {
  new: HostListEntry[];
  existing: HostListEntry[];
  newGroups: string[];
}

export interface HostImportPreview {
  /** The chosen file (desktop) or the picked file's name (browser). */
  path: string;
  plan: ImportPlan;
}

export interface HostImportFailure {
  name: string;
  group?: boolean;
  code: string;
  detail?: string;
}

export interface HostImportResult {
  added: number;
  updated: number;
  skipped: number;
  groups: number;
  failed?: HostImportFailure[];
}

/** One recorded connection. */
export interface ConnectionLogEntry {
  sessionId: string;
  hostId?: number;
  host: string;
  address: string;
  user?: string;
  localUser?: string;
  started: string;
  ended?: string;
  seconds?: number;
  incomplete?: boolean;
}

export interface ConnectionSummary {
  host: string;
  address: string;
  sessions: number;
  totalSeconds: number;
  lastStarted: string;
  incomplete?: number;
}

export interface ConnectionReport {
  /** Newest first. */
  entries: ConnectionLogEntry[];
  hosts: ConnectionSummary[];
}

export interface ConnectionLogState {
  enabled: boolean;
  entries: number;
}

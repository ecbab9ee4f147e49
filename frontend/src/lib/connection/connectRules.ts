// The rules of opening a tab's SSH connection that need no bridge and no
// view: what is sent to SSHConnect, which password slot a form uses, the
// shell's starting size and directory, and what a failed connect turns
// into (a prompt, or an error and what becomes of the tab).

import type { ConnSecurity, PasswordTarget, SSHConnectionParams, SessionInfo } from '../bridge/models';

/** The fields of a host form the connection flow reads. */
export interface ConnectForm {
  /** The saved host; absent (or 0) for a host not saved yet. */
  id?: number;
  name: string;
  hostName: string;
  port: number;
  username: string;
  /** "password", "key" or "agent". */
  authMethod: string;
  /** What was typed on the form: a password, or for a key its passphrase. */
  password?: string;
  keyPath?: string;
  x11Forwarding?: boolean;
}

/** Carried through every prompt, so that a resumed connect is the same call. */
export interface ConnectOptions {
  /** tmux-backed (protected) shell. */
  persistent: boolean;
  /** Re-attach only, never create. */
  attachOnly: boolean;
  /** Absolute remote directory to start in. */
  initialCwd?: string;
  /** No error toast. */
  quiet: boolean;
  /** Keep a tab whose attach-only connect failed. */
  keepTabOnFailure: boolean;
}

export const DEFAULT_CONNECT_OPTIONS: Readonly<ConnectOptions> = Object.freeze({
  persistent: false,
  attachOnly: false,
  quiet: false,
  keepTabOnFailure: false,
});

export const NO_CONNECT_RESULT = 'SSH_000: connect returned no result';
export const ATTACH_ONLY_FAILED = 'SSH_008: AttachOnly failed — remote tmux session no longer exists';
export const UNSAVED_HOST = 'connect() requires form.id (host must be saved first)';

/** The saved host of a form, or null. */
export function savedHostId(form: Pick<ConnectForm, 'id'>): number | null {
  return form.id !== undefined && Number.isInteger(form.id) && form.id > 0 ? form.id : null;
}

/** The name a connection is shown by: the host's name, else user@address. */
export function connectDisplayName(form: Pick<ConnectForm, 'name' | 'hostName' | 'username'>): string {
  return form.name.trim() || `${form.username}@${form.hostName}`;
}

/** Which remembered password a form uses. */
export function passwordTarget(form: ConnectForm): PasswordTarget {
  return { HostID: savedHostId(form) ?? 0, Host: form.hostName, Port: form.port, Username: form.username };
}

/** The key the backend files a remembered password under: "host:" id, or "adhoc:" user@host:port. */
export function targetId(target: PasswordTarget): string {
  if (target.HostID > 0) return `host:${target.HostID}`;
  return `adhoc:${target.Username}@${target.Host.toLowerCase()}:${target.Port}`;
}

/**
 * What SSHConnect gets. `password` goes along for password and key
 * authentication (for a key it is the passphrase); the key path only for
 * key authentication.
 */
export function buildConnectParams(form: ConnectForm, password: string): SSHConnectionParams {
  const method = form.authMethod;
  return {
    HostID: savedHostId(form) ?? 0,
    Host: form.hostName,
    Port: form.port,
    Username: form.username,
    AuthMethod: method,
    Password: method === 'password' || method === 'key' ? password : '',
    KeyPath: method === 'key' ? (form.keyPath ?? '') : '',
    X11Forwarding: form.x11Forwarding ?? false,
  };
}

export interface ConnectResult {
  id: string;
  status: string;
  fingerprint: string;
  previousFingerprint: string;
  security: ConnSecurity | null;
}

/** SSHConnect's answer in the page's terms; an empty answer is a failure. */
export function toConnectResult(info: SessionInfo | null | undefined): ConnectResult {
  if (!info || typeof info !== 'object' || !info.Status) throw new Error(NO_CONNECT_RESULT);
  return {
    id: info.ID ?? '',
    status: info.Status,
    fingerprint: info.Fingerprint ?? '',
    previousFingerprint: info.PreviousFingerprint ?? '',
    security: info.Security ?? null,
  };
}

/** Whether SSHConnect stopped at the host key (unknown or changed) instead of connecting. */
export function needsHostKeyDecision(status: string): boolean {
  return status === 'unknown_host' || status === 'host_key_changed';
}

export interface TermSize {
  cols: number;
  rows: number;
}

export const DEFAULT_TERM_SIZE: Readonly<TermSize> = Object.freeze({ cols: 80, rows: 24 });

/** A fitted size is trusted only when wider than 10 columns and taller than 4 rows. */
export function isUsableSize(size: TermSize | null | undefined): size is TermSize {
  return !!size && Number.isFinite(size.cols) && Number.isFinite(size.rows) && size.cols > 10 && size.rows > 4;
}

/** The size a shell starts with: the fitted one, else the tab's remembered one, else 80 by 24. */
export function initialShellSize(fitted: TermSize | null | undefined, remembered: TermSize | null | undefined): TermSize {
  if (isUsableSize(fitted)) return { cols: fitted.cols, rows: fitted.rows };
  if (remembered && remembered.cols > 0 && remembered.rows > 0) return { cols: remembered.cols, rows: remembered.rows };
  return { ...DEFAULT_TERM_SIZE };
}

/** The size to send once the terminal has settled, or null when nothing needs sending. */
export function settledResize(fitted: TermSize | null | undefined, sent: TermSize): TermSize | null {
  if (!isUsableSize(fitted)) return null;
  return fitted.cols !== sent.cols || fitted.rows !== sent.rows ? { cols: fitted.cols, rows: fitted.rows } : null;
}

/** Quotes a text for a POSIX shell: in single quotes, each ' written as '\''. */
export function shellQuote(text: string): string {
  return `'${text.replaceAll("'", `'\\''`)}'`;
}

/** Only an absolute remote directory is started in. */
export function isAbsoluteRemoteDir(dir: string | null | undefined): dir is string {
  return typeof dir === 'string' && dir.startsWith('/');
}

/** Wait after a session's first output before sending the directory change. */
export const INITIAL_CWD_DELAY_MS = 150;

/**
 * The line that moves a new shell into its directory; the leading blank
 * keeps it out of the shell's history where the shell honours that.
 */
export function initialCwdCommand(dir: string): string {
  return ` cd ${shellQuote(dir)}\r`;
}

/** The tmux identity a shell starts with: the tab's for a protected one, else none. */
export function tmuxIdentity(tabId: string, options: Pick<ConnectOptions, 'persistent'>): string {
  return options.persistent ? tabId : '';
}

export type FailureAction =
  | { kind: 'passphrase'; keyPath: string; retry: boolean }
  | { kind: 'password'; forgetHeld: boolean; retry: boolean }
  | { kind: 'error' };

/**
 * What a failed connect turns into. Wrong or missing passphrases of a key
 * and missing or rejected passwords become prompts; everything else is an
 * error. The wrong-passphrase line shows only for a key the user was
 * already asked about during this run.
 */
export function failureAction(code: string, form: ConnectForm, keysAskedThisRun: ReadonlySet<string>): FailureAction {
  const keyPath = form.keyPath ?? '';
  if ((code === 'KEY_002' || code === 'AUTH_003') && form.authMethod === 'key' && keyPath !== '') {
    return { kind: 'passphrase', keyPath, retry: code === 'KEY_002' && keysAskedThisRun.has(keyPath) };
  }
  if ((code === 'AUTH_006' || code === 'AUTH_001') && form.authMethod === 'password') {
    const rejected = code === 'AUTH_001';
    return { kind: 'password', forgetHeld: rejected, retry: rejected };
  }
  return { kind: 'error' };
}

export interface FailedTab {
  /** The tab was opened by the connect that failed. */
  createdByThisCall: boolean;
  options: Pick<ConnectOptions, 'persistent' | 'attachOnly' | 'keepTabOnFailure'>;
}

/**
 * After a failed connect that is not a prompt: a tab the call opened is
 * closed, and so is a protected attach-only tab unless it is to be kept;
 * any other tab stays, in "error".
 */
export function tabAfterFailure(tab: FailedTab): 'close' | 'keep' {
  if (tab.createdByThisCall) return 'close';
  const { persistent, attachOnly, keepTabOnFailure } = tab.options;
  return persistent && attachOnly && !keepTabOnFailure ? 'close' : 'keep';
}

export type ScanAuthAction = { kind: 'ask-password'; forgetHeld: boolean; rejected: boolean } | { kind: 'report' };

/**
 * What a system scan does with an authentication failure: for a password
 * host, a missing password is asked for, and a rejected one is dropped and
 * asked for again; anything else is the scan's error.
 */
export function scanAuthAction(code: string, authMethod: string): ScanAuthAction {
  if (authMethod === 'password' && code === 'AUTH_006') return { kind: 'ask-password', forgetHeld: false, rejected: false };
  if (authMethod === 'password' && code === 'AUTH_001') return { kind: 'ask-password', forgetHeld: true, rejected: true };
  return { kind: 'report' };
}

export type ReconnectReason = 'ladder' | 'manual' | 'restart';

/**
 * How a tab connects again. The ladder and a restart bring a protected tab
 * back with create-or-attach (so a rebooted server gives a fresh protected
 * session instead of a dead tab); a manual reconnect re-attaches only and
 * keeps the tab if that fails. tmux keeps its own directory; a plain tab
 * goes back to its last known one. Whether to be quiet is the caller's.
 */
export function reconnectOptions(
  reason: ReconnectReason,
  isProtected: boolean,
  lastCwd?: string,
): Omit<ConnectOptions, 'quiet'> {
  if (isProtected) {
    const attachOnly = reason === 'manual';
    return { persistent: true, attachOnly, keepTabOnFailure: attachOnly };
  }
  const options: Omit<ConnectOptions, 'quiet'> = { persistent: false, attachOnly: false, keepTabOnFailure: false };
  if (isAbsoluteRemoteDir(lastCwd)) options.initialCwd = lastCwd;
  return options;
}

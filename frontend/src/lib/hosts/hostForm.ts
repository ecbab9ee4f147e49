// The connection editor's working record and the rules between it and a
// saved host: defaults, what is sent on save, validation, and which edits
// need the live connection to be dropped.

import type { Host } from '../bridge/models';

export type AuthMethod = 'password' | 'key' | 'agent';
export type RestoreMode = 'lastSession' | 'default' | 'none';

export interface HostFormData {
  id?: number;
  name: string;
  hostName: string;
  port: number;
  username: string;
  authMethod: AuthMethod;
  /** A password or a key's passphrase, typed in this form only; empty: unchanged. */
  password: string;
  /** Forget the stored secret when saving. */
  clearPassword: boolean;
  keyPath: string;
  useAgent: boolean;
  x11Forwarding: boolean;
  restoreTunnels: boolean;
  theme: string;
  themeLight: string;
  fontSize: number;
  terminalBehavior: string;
  dockerSocket: string;
  color: string;
  groupId: number;
  sftpMaxTextKB: number;
  sftpMaxImageMB: number;
  monitoringEnabled: boolean;
  monitoringIntervalS: number;
  maxTerminals: number;
  scrollback: number;
  autoConnect: boolean;
  restoreWorkspaceOnConnect: boolean;
  autoRestoreMode: RestoreMode;
  dockerEnabled: boolean;
  tmuxEnabled: boolean;
}

/** A new host: port 22, password login, Docker and tmux on, everything else off, empty or 0. */
export function newHostForm(): HostFormData {
  return {
    name: '',
    hostName: '',
    port: 22,
    username: '',
    authMethod: 'password',
    password: '',
    clearPassword: false,
    keyPath: '',
    useAgent: false,
    x11Forwarding: false,
    restoreTunnels: false,
    theme: '',
    themeLight: '',
    fontSize: 0,
    terminalBehavior: '',
    dockerSocket: '',
    color: '',
    groupId: 0,
    sftpMaxTextKB: 0,
    sftpMaxImageMB: 0,
    monitoringEnabled: false,
    monitoringIntervalS: 0,
    maxTerminals: 0,
    scrollback: 0,
    autoConnect: false,
    restoreWorkspaceOnConnect: true,
    autoRestoreMode: 'lastSession',
    dockerEnabled: true,
    tmuxEnabled: true,
  };
}

function authMethodOf(value: string): AuthMethod {
  return value === 'key' || value === 'agent' ? value : 'password';
}

/** The restore mode of a saved host, reading the older flag when the mode is absent. */
export function restoreModeOf(host: Pick<Host, 'autoRestoreMode' | 'restoreWorkspaceOnConnect'>): RestoreMode {
  switch ((host.autoRestoreMode ?? '').toLowerCase()) {
    case 'default':
      return 'default';
    case 'none':
      return 'none';
    case 'lastsession':
      return 'lastSession';
  }
  return host.restoreWorkspaceOnConnect === false ? 'none' : 'lastSession';
}

export function hostToFormData(host: Host): HostFormData {
  const mode = restoreModeOf(host);
  return {
    id: host.id,
    name: host.name ?? '',
    hostName: host.hostName ?? '',
    port: host.port || 22,
    username: host.username ?? '',
    authMethod: authMethodOf(host.authMethod),
    password: '',
    clearPassword: false,
    keyPath: host.keyPath ?? '',
    useAgent: host.useAgent ?? false,
    x11Forwarding: host.x11Forwarding ?? false,
    restoreTunnels: host.restoreTunnels ?? false,
    theme: host.theme ?? '',
    themeLight: host.themeLight ?? '',
    fontSize: host.fontSize ?? 0,
    terminalBehavior: host.terminalBehavior ?? '',
    dockerSocket: host.dockerSocket ?? '',
    color: host.color ?? '',
    groupId: host.groupId ?? 0,
    sftpMaxTextKB: host.sftpMaxTextKB ?? 0,
    sftpMaxImageMB: host.sftpMaxImageMB ?? 0,
    monitoringEnabled: host.monitoringEnabled ?? false,
    monitoringIntervalS: host.monitoringIntervalS ?? 0,
    maxTerminals: host.maxTerminals ?? 0,
    scrollback: host.scrollback ?? 0,
    autoConnect: host.autoConnect ?? false,
    restoreWorkspaceOnConnect: mode !== 'none',
    autoRestoreMode: mode,
    dockerEnabled: host.dockerEnabled ?? true,
    tmuxEnabled: host.tmuxEnabled ?? true,
  };
}

/**
 * The record sent to CreateHost/UpdateHost. Fields the form does not own
 * (the manual order, the key id, the image-paste choice) come from `saved`;
 * the backend keeps the ones with operations of their own (notes, scan facts).
 */
export function formDataToHost(form: HostFormData, saved?: Host): Host {
  const hostName = form.hostName.trim();
  const username = form.username.trim();
  const host: Host = {
    id: form.id ?? 0,
    name: form.name.trim() || `${username}@${hostName}`,
    hostName,
    port: form.port,
    username,
    authMethod: form.authMethod,
    useAgent: form.useAgent,
    x11Forwarding: form.x11Forwarding,
    restoreTunnels: form.restoreTunnels,
    sortOrder: saved?.sortOrder ?? 0,
    monitoringEnabled: form.monitoringEnabled,
    autoConnect: form.autoConnect,
    dockerEnabled: form.dockerEnabled,
    tmuxEnabled: form.tmuxEnabled,
    autoRestoreMode: form.autoRestoreMode,
    restoreWorkspaceOnConnect: form.autoRestoreMode !== 'none',
    createdAt: saved?.createdAt ?? '',
    updatedAt: saved?.updatedAt ?? '',
  };
  if (saved?.keyId) host.keyId = saved.keyId;
  if (saved?.imagePasteAuto !== undefined) host.imagePasteAuto = saved.imagePasteAuto;
  const text = (key: 'theme' | 'themeLight' | 'terminalBehavior' | 'color', value: string) => {
    if (value !== '') host[key] = value;
  };
  text('theme', form.theme);
  text('themeLight', form.themeLight);
  text('terminalBehavior', form.terminalBehavior);
  text('color', form.color);
  const dockerSocket = form.dockerSocket.trim();
  if (dockerSocket !== '') host.dockerSocket = dockerSocket;
  const num = (
    key: 'fontSize' | 'sftpMaxTextKB' | 'sftpMaxImageMB' | 'monitoringIntervalS' | 'maxTerminals' | 'scrollback' | 'groupId',
    value: number,
  ) => {
    if (Number.isFinite(value) && value !== 0) host[key] = value;
  };
  num('groupId', form.groupId);
  num('fontSize', form.fontSize);
  num('sftpMaxTextKB', form.sftpMaxTextKB);
  num('sftpMaxImageMB', form.sftpMaxImageMB);
  num('monitoringIntervalS', form.monitoringIntervalS);
  num('maxTerminals', form.maxTerminals);
  num('scrollback', form.scrollback);
  // The typed secret travels in passwordHash; the backend seals it. Empty
  // means "leave the stored one as it is".
  if ((form.authMethod === 'password' || form.authMethod === 'key') && form.password !== '') {
    host.passwordHash = form.password;
  }
  if (form.authMethod === 'key') host.keyPath = form.keyPath;
  return host;
}

export type FormProblem = 'hostRequired' | 'usernameRequired' | 'keyRequired' | 'portInvalid';

/** The first thing that stops a save, or null. */
export function validateHostForm(form: HostFormData): FormProblem | null {
  if (form.hostName.trim() === '') return 'hostRequired';
  if (form.username.trim() === '') return 'usernameRequired';
  if (form.authMethod === 'key' && form.keyPath.trim() === '') return 'keyRequired';
  if (!Number.isInteger(form.port) || form.port < 1 || form.port > 65535) return 'portInvalid';
  return null;
}

const COMPARED: ReadonlyArray<keyof HostFormData> = (Object.keys(newHostForm()) as Array<keyof HostFormData>).filter(
  (k) => k !== 'password' && k !== 'clearPassword',
);

/** Whether saving would change anything: a new host always; a typed secret or armed removal counts. */
export function isDirty(form: HostFormData, saved: Host | null): boolean {
  if (!saved || form.id === undefined) return true;
  if (form.password !== '' || form.clearPassword) return true;
  const before = hostToFormData(saved);
  return COMPARED.some((k) => form[k] !== before[k]);
}

/**
 * Whether saving must drop the live connection: the host is saved and
 * connected, and where or how it logs in changed.
 */
export function isCriticalChange(form: HostFormData, saved: Host | null, connected: boolean): boolean {
  if (!saved || form.id === undefined || !connected) return false;
  const before = hostToFormData(saved);
  return (
    form.hostName.trim() !== before.hostName ||
    form.port !== before.port ||
    form.username.trim() !== before.username ||
    form.authMethod !== before.authMethod ||
    form.keyPath !== before.keyPath ||
    form.password !== '' ||
    form.clearPassword
  );
}

/** The monitoring interval slider: its steps in seconds. */
export const MONITOR_INTERVAL_STEPS = [15, 60, 300, 900, 3600] as const;

/** The slider step of a stored interval: the first step not below it, the last beyond. */
export function monitorIntervalStep(seconds: number): number {
  const i = MONITOR_INTERVAL_STEPS.findIndex((s) => s >= seconds);
  return i < 0 ? MONITOR_INTERVAL_STEPS.length - 1 : i;
}

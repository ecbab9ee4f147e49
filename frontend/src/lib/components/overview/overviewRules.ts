// What the host overview shows, as plain rules over the host record and the
// workspace's live state.

import type { Host } from '../../bridge/models';

/** user@host, with ":" and the port when it is not 22. */
export function connectionText(host: Pick<Host, 'username' | 'hostName' | 'port'>): string {
  const base = `${host.username}@${host.hostName}`;
  return host.port && host.port !== 22 ? `${base}:${host.port}` : base;
}

export type FactKey = 'os' | 'arch' | 'kernel' | 'shell' | 'hostname';

/**
 * The scanned system facts worth a row, in display order; empty when none of
 * OS, architecture, kernel and shell is known. The scanned host name is only
 * listed when it differs from the configured address.
 */
export function systemFacts(host: Host): Array<{ key: FactKey; value: string }> {
  const known = (v: string | undefined) => (v ?? '').trim();
  const rows: Array<{ key: FactKey; value: string }> = [];
  const pairs: Array<[FactKey, string]> = [
    ['os', known(host.cachedOs)],
    ['arch', known(host.cachedArch)],
    ['kernel', known(host.cachedKernel)],
    ['shell', known(host.cachedShell)],
  ];
  for (const [key, value] of pairs) if (value) rows.push({ key, value });
  if (rows.length === 0) return rows;
  const scannedName = known(host.cachedHostname);
  if (scannedName && scannedName !== host.hostName.trim()) rows.push({ key: 'hostname', value: scannedName });
  return rows;
}

/** A badge opens the tab of its kind: the file browser is the "sftp" tab. */
export type BadgeKind = 'sftp' | 'docker' | 'monitor' | 'notes';

export interface BadgeState {
  kind: BadgeKind;
  enabled: boolean;
  /** Drawn as "on" (available, or for notes: the host has some). */
  on: boolean;
  /** Catalogue key of the tooltip. */
  tooltip: string;
  /** Said after the tooltip, joined by " — " (Docker's probe reason). */
  detail?: string;
}

export interface BadgeInputs {
  connected: boolean;
  dockerAvailable: boolean;
  dockerReason?: string;
}

/** The four quick-open badges: Files, Docker, Monitoring, Notes. */
export function quickOpenBadges(host: Host, live: BadgeInputs): BadgeState[] {
  const { connected } = live;
  const sftpMissing = host.cachedSftp === 'no';
  const files = connected && !sftpMissing;
  const docker = connected && live.dockerAvailable;
  const monitoringOn = host.monitoringEnabled === true;
  const monitor = monitoringOn && connected;
  const hasNotes = (host.notes ?? '').trim() !== '';
  const reason = live.dockerReason?.trim();
  return [
    {
      kind: 'sftp',
      enabled: files,
      on: files,
      tooltip: !connected ? 'overview.connectFirst' : sftpMissing ? 'overview.sftpUnavailable' : 'overview.openFiles',
    },
    {
      kind: 'docker',
      enabled: docker,
      on: docker,
      tooltip: !connected ? 'overview.connectFirst' : live.dockerAvailable ? 'overview.openDocker' : 'overview.dockerUnavailable',
      ...(connected && !live.dockerAvailable && reason ? { detail: reason } : {}),
    },
    {
      kind: 'monitor',
      enabled: monitor,
      on: monitor,
      tooltip: !monitoringOn ? 'overview.monitoringDisabled' : !connected ? 'overview.connectFirst' : 'overview.openMonitor',
    },
    { kind: 'notes', enabled: true, on: hasNotes, tooltip: hasNotes ? 'overview.openNotesSome' : 'overview.openNotes' },
  ];
}

/**
 * The address an offer's "Not now" is tied to: the host name in lower case,
 * ":" and the port. Another address is another machine, so the offer comes back.
 */
export function offerAddress(host: Pick<Host, 'hostName' | 'port'>): string {
  return `${host.hostName.trim().toLowerCase()}:${host.port}`;
}

export interface ScanOfferInputs {
  connected: boolean;
  /** The address "Not now" was pressed for in this view, if any. */
  dismissedAddress: string | null;
  /** A scan from this view has succeeded. */
  examined: boolean;
}

/**
 * The offer to examine a host: while connected, nothing of its system is
 * known, the host has not declined scans for good, and it was not put off
 * for the address it has now.
 */
export function scanOfferShown(host: Host, live: ScanOfferInputs): boolean {
  return (
    live.connected &&
    !live.examined &&
    systemFacts(host).length === 0 &&
    host.scanDeclined !== true &&
    live.dismissedAddress !== offerAddress(host)
  );
}

export interface KeyOfferInputs {
  connected: boolean;
  /** The application key exists. */
  appKeyExists: boolean;
  /** The banner was put off in this view. */
  dismissed: boolean;
}

/**
 * The offer to install the application key: while connected to a host that
 * logs in by password and has not declined for good, once the key exists.
 */
export function keyOfferShown(host: Host, live: KeyOfferInputs): boolean {
  return live.connected && live.appKeyExists && host.authMethod === 'password' && host.keyInstallDeclined !== true && !live.dismissed;
}

export type KeyInstallOutcome = { kind: 'switched' } | { kind: 'notAccepted'; detail: string };

/**
 * What an install reports: the host logs in with the key now, or the key
 * was written but the host still uses its password (the login with the key
 * failed, or the host could not be switched), with the reason.
 */
export function keyInstallOutcome(result: { keyWorks: boolean; switchedToKey: boolean; detail: string }): KeyInstallOutcome {
  if (result.keyWorks && result.switchedToKey) return { kind: 'switched' };
  return { kind: 'notAccepted', detail: (result.detail ?? '').trim() };
}

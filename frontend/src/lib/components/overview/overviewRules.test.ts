import { describe, expect, it } from 'vitest';
import type { Host } from '../../bridge/models';
import {
  connectionText,
  keyInstallOutcome,
  keyOfferShown,
  offerAddress,
  quickOpenBadges,
  scanOfferShown,
  systemFacts,
  type BadgeInputs,
  type KeyOfferInputs,
  type ScanOfferInputs,
} from './overviewRules';

const base: Host = {
  id: 1,
  name: 'web',
  hostName: 'web.example',
  port: 22,
  username: 'me',
  authMethod: 'key',
  useAgent: false,
  x11Forwarding: false,
  sortOrder: 0,
  createdAt: '2024-01-01T00:00:00Z',
  updatedAt: '2024-01-01T00:00:00Z',
};

describe('connectionText', () => {
  it.each<[number, string]>([
    [22, 'me@web.example'],
    [2222, 'me@web.example:2222'],
    [0, 'me@web.example'],
  ])('port %s gives %j', (port, text) => {
    expect(connectionText({ ...base, port })).toBe(text);
  });
});

describe('systemFacts', () => {
  it.each<[string, Partial<Host>, Array<[string, string]>]>([
    ['never scanned', {}, []],
    ['only a host name from the scan', { cachedHostname: 'other' }, []],
    ['only blanks', { cachedOs: ' ', cachedShell: '' }, []],
    [
      'everything, the scanned name differing',
      { cachedOs: 'Ubuntu 24.04', cachedArch: 'x86_64', cachedKernel: '6.8.0', cachedShell: 'bash', cachedHostname: 'web-01' },
      [
        ['os', 'Ubuntu 24.04'],
        ['arch', 'x86_64'],
        ['kernel', '6.8.0'],
        ['shell', 'bash'],
        ['hostname', 'web-01'],
      ],
    ],
    ['the scanned name equal to the address', { cachedShell: 'zsh', cachedHostname: 'web.example' }, [['shell', 'zsh']]],
  ])('%s', (_name, scan, rows) => {
    expect(systemFacts({ ...base, ...scan }).map((r) => [r.key, r.value])).toEqual(rows);
  });
});

describe('quickOpenBadges', () => {
  const offline: BadgeInputs = { connected: false, dockerAvailable: false };
  const online: BadgeInputs = { connected: true, dockerAvailable: true };
  const pick = (host: Partial<Host>, live: BadgeInputs, kind: string) =>
    quickOpenBadges({ ...base, ...host }, live).find((b) => b.kind === kind);

  it.each<[string, Partial<Host>, BadgeInputs, string, boolean, string, string?]>([
    ['files offline', {}, offline, 'sftp', false, 'overview.connectFirst'],
    ['files connected', {}, online, 'sftp', true, 'overview.openFiles'],
    ['files without SFTP', { cachedSftp: 'no' }, online, 'sftp', false, 'overview.sftpUnavailable'],
    ['files, SFTP never asked', { cachedSftp: '' }, online, 'sftp', true, 'overview.openFiles'],
    ['docker offline', {}, { ...offline, dockerReason: 'no socket' }, 'docker', false, 'overview.connectFirst'],
    ['docker available', {}, online, 'docker', true, 'overview.openDocker'],
    ['docker missing with a reason', {}, { connected: true, dockerAvailable: false, dockerReason: 'permission denied' }, 'docker', false, 'overview.dockerUnavailable', 'permission denied'],
    ['docker missing without a reason', {}, { connected: true, dockerAvailable: false, dockerReason: ' ' }, 'docker', false, 'overview.dockerUnavailable'],
    ['monitoring off, offline', {}, offline, 'monitor', false, 'overview.monitoringDisabled'],
    ['monitoring off, connected', { monitoringEnabled: false }, online, 'monitor', false, 'overview.monitoringDisabled'],
    ['monitoring on, offline', { monitoringEnabled: true }, offline, 'monitor', false, 'overview.connectFirst'],
    ['monitoring on, connected', { monitoringEnabled: true }, online, 'monitor', true, 'overview.openMonitor'],
    ['notes offline', {}, offline, 'notes', true, 'overview.openNotes'],
    ['notes that are only blanks', { notes: ' \n ' }, online, 'notes', true, 'overview.openNotes'],
    ['notes with text', { notes: 'db on :5432' }, offline, 'notes', true, 'overview.openNotesSome'],
  ])('%s', (_name, host, live, kind, enabled, tooltip, detail) => {
    const badge = pick(host, live, kind);
    expect(badge?.enabled).toBe(enabled);
    expect(badge?.tooltip).toBe(tooltip);
    expect(badge?.detail).toBe(detail);
  });

  it('marks notes on only when there are some; the other badges are on when they can be used', () => {
    const on = (host: Partial<Host>, live: BadgeInputs) => quickOpenBadges({ ...base, ...host }, live).map((b) => [b.kind, b.on]);
    expect(on({ notes: 'x', monitoringEnabled: true }, online)).toEqual([
      ['sftp', true],
      ['docker', true],
      ['monitor', true],
      ['notes', true],
    ]);
    expect(on({}, offline)).toEqual([
      ['sftp', false],
      ['docker', false],
      ['monitor', false],
      ['notes', false],
    ]);
  });
});

describe('offerAddress', () => {
  it.each<[string, number, string]>([
    ['Web.Example', 22, 'web.example:22'],
    [' web.example ', 2222, 'web.example:2222'],
    ['10.0.0.5', 22, '10.0.0.5:22'],
  ])('%j port %s → %j', (hostName, port, expected) => {
    expect(offerAddress({ hostName, port })).toBe(expected);
  });
});

describe('scanOfferShown', () => {
  const live: ScanOfferInputs = { connected: true, dismissedAddress: null, examined: false };
  it.each<[string, Partial<Host>, Partial<ScanOfferInputs>, boolean]>([
    ['connected, never scanned', {}, {}, true],
    ['not connected', {}, { connected: false }, false],
    ['something of the system known', { cachedShell: 'bash' }, {}, false],
    ['only the scanned host name known', { cachedHostname: 'web-01' }, {}, true],
    ['scans declined for good', { scanDeclined: true }, {}, false],
    ['put off for this address', {}, { dismissedAddress: 'web.example:22' }, false],
    ['put off for this address written otherwise', { hostName: 'WEB.example' }, { dismissedAddress: 'web.example:22' }, false],
    ['put off for another host name', { hostName: 'web2.example' }, { dismissedAddress: 'web.example:22' }, true],
    ['put off for another port', { port: 2222 }, { dismissedAddress: 'web.example:22' }, true],
    ['examined from this view already', {}, { examined: true }, false],
  ])('%s → %s', (_name, over, inputs, expected) => {
    expect(scanOfferShown({ ...base, ...over }, { ...live, ...inputs })).toBe(expected);
  });
});

describe('keyOfferShown', () => {
  const live: KeyOfferInputs = { connected: true, appKeyExists: true, dismissed: false };
  const pw: Partial<Host> = { authMethod: 'password' };
  it.each<[string, Partial<Host>, Partial<KeyOfferInputs>, boolean]>([
    ['connected password host, key exists', pw, {}, true],
    ['not connected', pw, { connected: false }, false],
    ['no application key', pw, { appKeyExists: false }, false],
    ['a key host', { authMethod: 'key' }, {}, false],
    ['an agent host', { authMethod: 'agent' }, {}, false],
    ['declined for good', { ...pw, keyInstallDeclined: true }, {}, false],
    ['put off in this view', pw, { dismissed: true }, false],
  ])('%s → %s', (_name, over, inputs, expected) => {
    expect(keyOfferShown({ ...base, ...over }, { ...live, ...inputs })).toBe(expected);
  });
});

describe('keyInstallOutcome', () => {
  it.each<[string, { keyWorks: boolean; switchedToKey: boolean; detail: string }, ReturnType<typeof keyInstallOutcome>]>([
    ['switched', { keyWorks: true, switchedToKey: true, detail: '' }, { kind: 'switched' }],
    [
      'the login with the key failed',
      { keyWorks: false, switchedToKey: false, detail: 'ssh: unable to authenticate ' },
      { kind: 'notAccepted', detail: 'ssh: unable to authenticate' },
    ],
    ['the host could not be switched', { keyWorks: true, switchedToKey: false, detail: 'save host: disk full' }, { kind: 'notAccepted', detail: 'save host: disk full' }],
    ['a switch without a working key is not believed', { keyWorks: false, switchedToKey: true, detail: '' }, { kind: 'notAccepted', detail: '' }],
  ])('%s', (_name, result, expected) => {
    expect(keyInstallOutcome(result)).toEqual(expected);
  });
});

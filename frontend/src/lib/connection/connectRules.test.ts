import { describe, expect, it } from 'vitest';
import type { PasswordTarget, SessionInfo } from '../bridge/models';
import {
  buildConnectParams,
  connectDisplayName,
  failureAction,
  initialCwdCommand,
  initialShellSize,
  isAbsoluteRemoteDir,
  NO_CONNECT_RESULT,
  passwordTarget,
  reconnectOptions,
  savedHostId,
  scanAuthAction,
  settledResize,
  shellQuote,
  tabAfterFailure,
  targetId,
  toConnectResult,
  tmuxIdentity,
  type ConnectForm,
} from './connectRules';

const form = (patch: Partial<ConnectForm> = {}): ConnectForm => ({
  id: 7,
  name: 'web',
  hostName: 'Web.Example',
  port: 22,
  username: 'root',
  authMethod: 'password',
  ...patch,
});

describe('password targets', () => {
  it.each<[string, PasswordTarget, string]>([
    ['saved host', { HostID: 7, Host: 'SRV', Port: 2222, Username: 'u' }, 'host:7'],
    ['unsaved host, name lower-cased', { HostID: 0, Host: 'SRV.Example', Port: 22, Username: 'Root' }, 'adhoc:Root@srv.example:22'],
    ['unsaved host on another port', { HostID: 0, Host: 'srv', Port: 2222, Username: 'root' }, 'adhoc:root@srv:2222'],
    ['negative id counts as unsaved', { HostID: -1, Host: 'srv', Port: 22, Username: 'root' }, 'adhoc:root@srv:22'],
  ])('%s', (_name, target, id) => {
    expect(targetId(target)).toBe(id);
  });

  it.each<[string, Partial<ConnectForm>, PasswordTarget]>([
    ['saved form', {}, { HostID: 7, Host: 'Web.Example', Port: 22, Username: 'root' }],
    ['form without id', { id: undefined }, { HostID: 0, Host: 'Web.Example', Port: 22, Username: 'root' }],
    ['form with id 0', { id: 0 }, { HostID: 0, Host: 'Web.Example', Port: 22, Username: 'root' }],
  ])('%s', (_name, patch, target) => {
    expect(passwordTarget(form(patch))).toEqual(target);
  });

  it.each([
    [7, 7],
    [0, null],
    [undefined, null],
    [-3, null],
    [1.5, null],
  ])('saved host id of %s is %s', (id, expected) => {
    expect(savedHostId({ id })).toBe(expected);
  });
});

describe('buildConnectParams', () => {
  it.each<[string, Partial<ConnectForm>, { Password: string; KeyPath: string }]>([
    ['password auth sends the password, no key path', { keyPath: '/k' }, { Password: 'pw', KeyPath: '' }],
    ['key auth sends the passphrase and the key path', { authMethod: 'key', keyPath: '/k' }, { Password: 'pw', KeyPath: '/k' }],
    ['key auth without a path', { authMethod: 'key' }, { Password: 'pw', KeyPath: '' }],
    ['agent auth sends neither', { authMethod: 'agent', keyPath: '/k' }, { Password: '', KeyPath: '' }],
  ])('%s', (_name, patch, expected) => {
    expect(buildConnectParams(form(patch), 'pw')).toMatchObject(expected);
  });

  it('carries the address, user and X11 flag as they are', () => {
    expect(buildConnectParams(form({ id: undefined, port: 2222, x11Forwarding: true }), '')).toEqual({
      HostID: 0,
      Host: 'Web.Example',
      Port: 2222,
      Username: 'root',
      AuthMethod: 'password',
      Password: '',
      KeyPath: '',
      X11Forwarding: true,
    });
  });
});

describe('toConnectResult', () => {
  const info: SessionInfo = {
    ID: 's1',
    HostID: 0,
    Status: 'connected',
    Fingerprint: '',
    PreviousFingerprint: '',
    Security: { keyExchange: 'mlkem768x25519-sha256', cipher: 'aes256-gcm', hostKeyAlgo: 'ssh-ed25519', postQuantum: true },
  };
  it('maps the answer', () => {
    expect(toConnectResult(info)).toEqual({
      id: 's1',
      status: 'connected',
      fingerprint: '',
      previousFingerprint: '',
      security: info.Security,
    });
  });
  it.each([null, undefined, { ...info, Status: '' }])('treats %j as a failure', (answer) => {
    expect(() => toConnectResult(answer as SessionInfo)).toThrow(NO_CONNECT_RESULT);
  });
});

describe('display name', () => {
  it.each([
    ['web', 'web'],
    ['  ', 'root@Web.Example'],
    ['', 'root@Web.Example'],
  ])('name %j → %j', (name, expected) => {
    expect(connectDisplayName(form({ name }))).toBe(expected);
  });
});

describe('shell size', () => {
  const s = (cols: number, rows: number) => ({ cols, rows });
  it.each([
    ['fitted size when usable', s(120, 40), s(100, 30), s(120, 40)],
    ['too narrow: remembered', s(10, 40), s(100, 30), s(100, 30)],
    ['too short: remembered', s(120, 4), s(100, 30), s(100, 30)],
    ['smallest usable', s(11, 5), null, s(11, 5)],
    ['nothing usable: 80x24', s(0, 0), null, s(80, 24)],
    ['not fitted yet: remembered', null, s(90, 20), s(90, 20)],
    ['empty remembered: 80x24', null, s(0, 0), s(80, 24)],
  ])('%s', (_name, fitted, remembered, expected) => {
    expect(initialShellSize(fitted, remembered)).toEqual(expected);
  });

  it.each([
    ['same size: nothing', s(80, 24), s(80, 24), null],
    ['grown: send', s(132, 43), s(80, 24), s(132, 43)],
    ['one dimension changed: send', s(80, 25), s(80, 24), s(80, 25)],
    ['unusable fitted size: nothing', s(8, 2), s(80, 24), null],
    ['no fitted size: nothing', null, s(80, 24), null],
  ])('after settling, %s', (_name, fitted, sent, expected) => {
    expect(settledResize(fitted, sent)).toEqual(expected);
  });
});

describe('initial directory', () => {
  it.each([
    ['/srv/app', "'/srv/app'"],
    ["/home/o'neil", "'/home/o'\\''neil'"],
    ['/a b/$HOME/`x`', "'/a b/$HOME/`x`'"],
    ["''", "''\\'''\\'''"],
  ])('quotes %j as %s', (dir, quoted) => {
    expect(shellQuote(dir)).toBe(quoted);
  });

  it('sends a blank, cd, the quoted directory and a carriage return', () => {
    expect(initialCwdCommand("/tmp/it's")).toBe(" cd '/tmp/it'\\''s'\r");
  });

  it.each([
    ['/srv', true],
    ['/', true],
    ['srv', false],
    ['~/srv', false],
    ['', false],
    [undefined, false],
  ])('%j counts as absolute: %s', (dir, expected) => {
    expect(isAbsoluteRemoteDir(dir)).toBe(expected);
  });
});

describe('tmuxIdentity', () => {
  it.each([
    [true, 'tab-1'],
    [false, ''],
  ])('persistent %s → %j', (persistent, expected) => {
    expect(tmuxIdentity('tab-1', { persistent })).toBe(expected);
  });
});

describe('failureAction', () => {
  const keyForm = form({ authMethod: 'key', keyPath: '/k/id' });
  const asked = new Set(['/k/id']);
  const none = new Set<string>();
  it.each([
    ['missing passphrase', 'AUTH_003', keyForm, none, { kind: 'passphrase', keyPath: '/k/id', retry: false }],
    ['wrong passphrase, first time asked', 'KEY_002', keyForm, none, { kind: 'passphrase', keyPath: '/k/id', retry: false }],
    ['wrong passphrase, asked before', 'KEY_002', keyForm, asked, { kind: 'passphrase', keyPath: '/k/id', retry: true }],
    ['missing passphrase, asked before', 'AUTH_003', keyForm, asked, { kind: 'passphrase', keyPath: '/k/id', retry: false }],
    ['passphrase code without key path', 'AUTH_003', form({ authMethod: 'key' }), none, { kind: 'error' }],
    ['passphrase code with password auth', 'KEY_002', form({ keyPath: '/k/id' }), none, { kind: 'error' }],
    ['no password', 'AUTH_006', form(), none, { kind: 'password', forgetHeld: false, retry: false }],
    ['rejected password', 'AUTH_001', form(), none, { kind: 'password', forgetHeld: true, retry: true }],
    ['rejected password with key auth', 'AUTH_001', keyForm, none, { kind: 'error' }],
    ['key rejected by the server', 'AUTH_002', keyForm, none, { kind: 'error' }],
    ['unreachable', 'SSH_004', form(), none, { kind: 'error' }],
    ['protected session gone', 'SSH_008', form(), none, { kind: 'error' }],
  ])('%s', (_name, code, f, keys, expected) => {
    expect(failureAction(code, f, keys)).toEqual(expected);
  });
});

describe('tabAfterFailure', () => {
  const opts = (persistent: boolean, attachOnly: boolean, keepTabOnFailure: boolean) => ({ persistent, attachOnly, keepTabOnFailure });
  it.each([
    ['tab opened by this connect', true, opts(false, false, false), 'close'],
    ['tab opened by this connect, even if asked to keep', true, opts(true, true, true), 'close'],
    ['existing plain tab', false, opts(false, false, false), 'keep'],
    ['existing protected create-or-attach tab', false, opts(true, false, false), 'keep'],
    ['existing protected attach-only tab', false, opts(true, true, false), 'close'],
    ['existing protected attach-only tab asked to keep', false, opts(true, true, true), 'keep'],
  ] as const)('%s → %s', (_name, createdByThisCall, options, expected) => {
    expect(tabAfterFailure({ createdByThisCall, options })).toBe(expected);
  });
});

describe('scanAuthAction', () => {
  it.each([
    ['AUTH_006', 'password', { kind: 'ask-password', forgetHeld: false, rejected: false }],
    ['AUTH_001', 'password', { kind: 'ask-password', forgetHeld: true, rejected: true }],
    ['AUTH_001', 'key', { kind: 'report' }],
    ['AUTH_006', 'agent', { kind: 'report' }],
    ['SSH_004', 'password', { kind: 'report' }],
    ['AUTH_002', 'password', { kind: 'report' }],
  ])('%s with %s auth', (code, method, expected) => {
    expect(scanAuthAction(code, method)).toEqual(expected);
  });
});

describe('reconnectOptions', () => {
  it.each([
    ['ladder, protected: create-or-attach', 'ladder', true, '/srv', { persistent: true, attachOnly: false, keepTabOnFailure: false }],
    ['restart, protected: create-or-attach', 'restart', true, '/srv', { persistent: true, attachOnly: false, keepTabOnFailure: false }],
    ['manual, protected: attach only, keep the tab', 'manual', true, '/srv', { persistent: true, attachOnly: true, keepTabOnFailure: true }],
    ['ladder, plain: last directory', 'ladder', false, '/srv', { persistent: false, attachOnly: false, keepTabOnFailure: false, initialCwd: '/srv' }],
    ['manual, plain: last directory', 'manual', false, '/srv', { persistent: false, attachOnly: false, keepTabOnFailure: false, initialCwd: '/srv' }],
    ['plain without a known directory', 'ladder', false, undefined, { persistent: false, attachOnly: false, keepTabOnFailure: false }],
    ['plain with a relative directory', 'manual', false, 'srv', { persistent: false, attachOnly: false, keepTabOnFailure: false }],
  ] as const)('%s', (_name, reason, isProtected, cwd, expected) => {
    expect(reconnectOptions(reason, isProtected, cwd)).toEqual(expected);
  });
});

import { describe, expect, it } from 'vitest';
import type { Host } from '../bridge/models';
import {
  formDataToHost,
  hostToFormData,
  isCriticalChange,
  isDirty,
  monitorIntervalStep,
  newHostForm,
  restoreModeOf,
  validateHostForm,
  type HostFormData,
} from './hostForm';

function savedHost(over: Partial<Host> = {}): Host {
  return {
    id: 7,
    name: 'db',
    hostName: 'db.example',
    port: 22,
    username: 'root',
    authMethod: 'password',
    useAgent: false,
    x11Forwarding: false,
    sortOrder: 3,
    createdAt: '2026-01-02T03:04:05Z',
    updatedAt: '2026-01-02T03:04:05Z',
    ...over,
  };
}

function form(over: Partial<HostFormData> = {}): HostFormData {
  return { ...newHostForm(), hostName: 'db.example', username: 'root', ...over };
}

describe('restore mode', () => {
  it.each<[Partial<Host>, string]>([
    [{ autoRestoreMode: 'Default' }, 'default'],
    [{ autoRestoreMode: 'NONE' }, 'none'],
    [{ autoRestoreMode: 'lastsession' }, 'lastSession'],
    [{ autoRestoreMode: 'weird', restoreWorkspaceOnConnect: false }, 'none'],
    [{ restoreWorkspaceOnConnect: false }, 'none'],
    [{ restoreWorkspaceOnConnect: true }, 'lastSession'],
    [{}, 'lastSession'],
  ])('%j → %s', (host, mode) => {
    expect(restoreModeOf(host)).toBe(mode);
  });
});

describe('form to host', () => {
  it('trims what reaches the connection and names an unnamed host', () => {
    const host = formDataToHost(form({ hostName: '  db.example  ', username: ' admin ', name: '   ' }));
    expect(host).toMatchObject({ hostName: 'db.example', username: 'admin', name: 'admin@db.example' });
  });

  it('leaves out empty texts and zero numbers, keeps the flags with their defaults', () => {
    const host = formDataToHost(form({ fontSize: 0, scrollback: 5000, theme: '', dockerSocket: '  ', color: '#3fb950' }));
    expect(host).not.toHaveProperty('fontSize');
    expect(host).not.toHaveProperty('theme');
    expect(host).not.toHaveProperty('dockerSocket');
    expect(host).not.toHaveProperty('groupId');
    expect(host.scrollback).toBe(5000);
    expect(host.color).toBe('#3fb950');
    expect(host).toMatchObject({ monitoringEnabled: false, autoConnect: false, dockerEnabled: true, tmuxEnabled: true });
  });

  it.each<[Partial<HostFormData>, string | undefined, string | undefined]>([
    [{ authMethod: 'password', password: 's3cret' }, 's3cret', undefined],
    [{ authMethod: 'password', password: '' }, undefined, undefined], // empty: the stored one stays
    [{ authMethod: 'key', keyPath: '/k/id', password: 'phrase' }, 'phrase', '/k/id'],
    [{ authMethod: 'agent', keyPath: '/k/id', password: 'ignored' }, undefined, undefined],
  ])('secret and key of %j', (over, secret, keyPath) => {
    const host = formDataToHost(form(over));
    expect(host.passwordHash).toBe(secret);
    expect(host.keyPath).toBe(keyPath);
  });

  it.each<[HostFormData['autoRestoreMode'], boolean]>([
    ['lastSession', true],
    ['default', true],
    ['none', false],
  ])('restore mode %s is sent with the older flag %s', (mode, flag) => {
    const host = formDataToHost(form({ autoRestoreMode: mode }));
    expect(host.autoRestoreMode).toBe(mode);
    expect(host.restoreWorkspaceOnConnect).toBe(flag);
  });

  it('keeps what the form does not own from the saved host', () => {
    const saved = savedHost({ sortOrder: 5, keyId: 2, imagePasteAuto: true });
    const host = formDataToHost(hostToFormData(saved), saved);
    expect(host).toMatchObject({ id: 7, sortOrder: 5, keyId: 2, imagePasteAuto: true, createdAt: saved.createdAt });
  });

  it('a saved host survives the round trip through the form', () => {
    const saved = savedHost({ color: '#58a6ff', maxTerminals: 4, monitoringEnabled: true, monitoringIntervalS: 60, autoRestoreMode: 'default', restoreWorkspaceOnConnect: true, dockerEnabled: false, tmuxEnabled: true });
    const back = formDataToHost(hostToFormData(saved), saved);
    expect(back).toMatchObject({ ...saved });
  });
});

describe('validation', () => {
  it.each<[Partial<HostFormData>, string | null]>([
    [{ hostName: ' ' }, 'hostRequired'],
    [{ hostName: '', username: '' }, 'hostRequired'], // the first failure wins
    [{ username: '  ' }, 'usernameRequired'],
    [{ authMethod: 'key', keyPath: '' }, 'keyRequired'],
    [{ authMethod: 'key', keyPath: '/k' }, null],
    [{ authMethod: 'agent' }, null],
    [{ port: 0 }, 'portInvalid'],
    [{ port: 65536 }, 'portInvalid'],
    [{ port: Number.NaN }, 'portInvalid'],
    [{ port: 22.5 }, 'portInvalid'],
    [{ port: 65535 }, null],
    [{ port: 1 }, null],
    [{ hostName: '', port: 0 }, 'hostRequired'],
  ])('%j → %s', (over, problem) => {
    expect(validateHostForm(form(over))).toBe(problem);
  });
});

describe('changes', () => {
  const saved = savedHost();
  const base = () => hostToFormData(saved);

  it('a new host is always dirty; an untouched saved host is not', () => {
    expect(isDirty(newHostForm(), null)).toBe(true);
    expect(isDirty(base(), saved)).toBe(false);
    // An empty password field on a saved password host is "unchanged".
    expect(isDirty({ ...base(), password: '' }, saved)).toBe(false);
  });

  it.each<[string, Partial<HostFormData>, boolean, boolean]>([
    ['colour only', { color: '#bc8cff' }, true, false],
    ['port', { port: 2222 }, true, true],
    ['host name', { hostName: 'other.example' }, true, true],
    ['blanks around the same host name', { hostName: ' db.example ' }, true, false],
    ['user', { username: 'admin' }, true, true],
    ['method', { authMethod: 'agent' }, true, true],
    ['key path', { keyPath: '/k/new' }, true, true],
    ['typed secret', { password: 'x' }, true, true],
    ['removal armed', { clearPassword: true }, true, true],
    ['font size', { fontSize: 16 }, true, false],
  ])('%s: dirty %s, critical when connected %s', (_what, over, dirty, critical) => {
    const edited = { ...base(), ...over };
    expect(isDirty(edited, saved)).toBe(dirty);
    expect(isCriticalChange(edited, saved, true)).toBe(critical);
    expect(isCriticalChange(edited, saved, false)).toBe(false);
  });
});

describe('monitoring interval steps', () => {
  it.each([
    [0, 0],
    [15, 0],
    [16, 1],
    [60, 1],
    [299, 2],
    [900, 3],
    [3600, 4],
    [99999, 4],
  ])('%i s → step %i', (seconds, step) => {
    expect(monitorIntervalStep(seconds)).toBe(step);
  });
});

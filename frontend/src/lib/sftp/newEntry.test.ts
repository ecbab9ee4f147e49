import { describe, expect, it } from 'vitest';
import { checkNewName, newEntryPath } from './newEntry';

describe('checkNewName', () => {
  const here = ['notes', 'app.log', '.env'];

  it.each<[string, ReturnType<typeof checkNewName>]>([
    ['notes', { key: 'sftp.nameExists', name: 'notes' }],
    ['Notes', null],
    ['.env', { key: 'sftp.nameExists', name: '.env' }],
    ['app.log.1', null],
    ['a/b', { key: 'sftp.nameInvalid' }],
    ['../escape', { key: 'sftp.nameInvalid' }],
    ['.', { key: 'sftp.nameInvalid' }],
    ['..', { key: 'sftp.nameInvalid' }],
    ['nul\0byte', { key: 'sftp.nameInvalid' }],
    ['...', null],
  ])('%j next to notes, app.log and .env → %j', (name, expected) => {
    expect(checkNewName(name, here)).toEqual(expected);
  });
});

describe('newEntryPath', () => {
  it.each<[string, string, string | null]>([
    ['/', 'etc.conf', '/etc.conf'],
    ['/srv/app/', '  main.go ', '/srv/app/main.go'],
    ['/srv', '   ', null],
    ['/srv', '', null],
  ])('%j + %j → %j', (dir, typed, expected) => {
    expect(newEntryPath(dir, typed)).toBe(expected);
  });
});

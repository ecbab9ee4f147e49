// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AppKeyStatus } from '../bridge/models';
import {
  APP_KEY_DOWNLOADS,
  exportAppKey,
  importKeySource,
  keyTypeName,
  pickFileText,
  pickKeySource,
  type AppKeyFileDeps,
} from './appKeyFiles';

const status: AppKeyStatus = {
  exists: true,
  fingerprint: 'SHA256:abc',
  publicKeyLine: 'ssh-ed25519 AAAAC3Nza korvane',
  privatePath: '/home/me/.korvane/korvane-ed25519',
  publicPath: '/home/me/.korvane/korvane-ed25519.pub',
};

function deps(desktop: boolean, over: Partial<AppKeyFileDeps> = {}) {
  const log: string[] = [];
  const d: AppKeyFileDeps = {
    desktop,
    pickPath: async () => (log.push('pickPath'), '/home/me/id_ed25519'),
    pickText: async () => (log.push('pickText'), '-----BEGIN OPENSSH PRIVATE KEY-----'),
    importPath: async (p) => (log.push(`importPath ${p}`), status),
    importText: async (t) => (log.push(`importText ${t.length}`), status),
    saveNative: async () => void log.push('saveNative'),
    download: (url, name) => void log.push(`download ${url} as ${name}`),
    ...over,
  };
  return { d, log };
}

afterEach(() => vi.restoreAllMocks());

describe('picking and importing a key', () => {
  it.each<[string, boolean, Partial<AppKeyFileDeps>, unknown]>([
    ['desktop: the chosen path', true, {}, { path: '/home/me/id_ed25519' }],
    ['desktop: the dialog cancelled', true, { pickPath: async () => '' }, null],
    ['browser: the file\'s text', false, {}, { text: '-----BEGIN OPENSSH PRIVATE KEY-----' }],
    ['browser: the picker closed', false, { pickText: async () => null }, null],
    ['browser: an empty file is still a choice', false, { pickText: async () => '' }, { text: '' }],
  ])('%s', async (_name, desktop, over, expected) => {
    const { d, log } = deps(desktop, over);
    await expect(pickKeySource(d)).resolves.toEqual(expected);
    // Each mode uses its own picker only.
    expect(log.filter((l) => l.startsWith('pick'))).toEqual(over.pickPath || over.pickText ? [] : [desktop ? 'pickPath' : 'pickText']);
  });

  it('a path goes to the path import, a text to the data import', async () => {
    const { d, log } = deps(true);
    await importKeySource({ path: '/k' }, d);
    await importKeySource({ text: 'abcd' }, d);
    expect(log).toEqual(['importPath /k', 'importText 4']);
  });
});

describe('exporting the key', () => {
  it('desktop: the native save dialog, no downloads', async () => {
    const { d, log } = deps(true);
    await exportAppKey(d);
    expect(log).toEqual(['saveNative']);
  });

  it('browser: the private key, then the public line, from the page\'s own origin', async () => {
    const { d, log } = deps(false);
    await exportAppKey(d);
    expect(log).toEqual([
      'download /app-key/korvane-ed25519 as korvane-ed25519',
      'download /app-key/korvane-ed25519.pub as korvane-ed25519.pub',
    ]);
    expect(APP_KEY_DOWNLOADS.every((f) => f.url.startsWith('/'))).toBe(true);
  });

  it('a failed native save reaches the caller', async () => {
    const { d } = deps(true, { saveNative: () => Promise.reject(new Error('no app key exists')) });
    await expect(exportAppKey(d)).rejects.toThrow('no app key exists');
  });
});

describe('the page\'s file picker', () => {
  function pickerOpens(then: (input: HTMLInputElement) => void): void {
    vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(function (this: HTMLInputElement) {
      then(this);
    });
  }

  it('reads the chosen file as text', async () => {
    pickerOpens((input) => {
      expect(input.type).toBe('file');
      Object.defineProperty(input, 'files', { value: [{ name: 'id_ed25519', text: async () => 'KEY DATA' }] });
      input.dispatchEvent(new Event('change'));
    });
    await expect(pickFileText()).resolves.toBe('KEY DATA');
  });

  it('a file that cannot be read fails the pick', async () => {
    pickerOpens((input) => {
      Object.defineProperty(input, 'files', { value: [{ name: 'id', text: () => Promise.reject(new Error('unreadable')) }] });
      input.dispatchEvent(new Event('change'));
    });
    await expect(pickFileText()).rejects.toThrow('unreadable');
  });

  it('gives null when the picker is closed without a file', async () => {
    pickerOpens((input) => input.dispatchEvent(new Event('cancel')));
    await expect(pickFileText()).resolves.toBeNull();
  });
});

describe('keyTypeName', () => {
  it.each<[string, string]>([
    ['ssh-ed25519 AAAAC3Nza korvane', 'Ed25519'],
    ['  ssh-rsa AAAAB3Nza me@laptop', 'RSA'],
    ['ecdsa-sha2-nistp256 AAAAE2V', 'ECDSA P-256'],
    ['sk-ecdsa-sha2-nistp256@openssh.com AAAA', 'ECDSA-SK P-256'],
    ['sk-ssh-ed25519@openssh.com AAAA', 'Ed25519-SK'],
    ['ssh-future AAAA', 'ssh-future'],
    ['', ''],
  ])('%j → %j', (line, expected) => {
    expect(keyTypeName(line)).toBe(expected);
  });
});

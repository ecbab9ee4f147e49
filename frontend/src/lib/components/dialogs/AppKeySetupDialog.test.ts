// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../../i18n';
import type { AppKeyStatus } from '../../bridge/models';
import { FakeClock } from '../../connection/fakeClock';
import type { AppKeyFileDeps } from '../../services/appKeyFiles';
import { $testid, appError, settle, waitFor } from '../../../test-utils/fakeBridge';
import AppKeySetupDialog, { COPIED_MS } from './AppKeySetupDialog.svelte';

const made: AppKeyStatus = {
  exists: true,
  fingerprint: 'SHA256:q1w2e3r4t5',
  publicKeyLine: 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAA korvane',
  privatePath: '/home/me/.korvane/korvane-ed25519',
  publicPath: '/home/me/.korvane/korvane-ed25519.pub',
};

let root: Record<string, unknown> | null = null;

function files(desktop: boolean, log: string[], over: Partial<AppKeyFileDeps> = {}): AppKeyFileDeps {
  return {
    desktop,
    pickPath: async () => (log.push('pickPath'), 'C:\\Users\\me\\.ssh\\id_ed25519'),
    pickText: async () => (log.push('pickText'), 'PRIVATE KEY TEXT'),
    importPath: async (p) => (log.push(`importPath ${p}`), made),
    importText: async (t) => (log.push(`importText ${t}`), made),
    saveNative: async () => void log.push('saveNative'),
    download: (url) => void log.push(`download ${url}`),
    ...over,
  };
}

function show(opts: { desktop?: boolean; files?: Partial<AppKeyFileDeps>; generate?: () => Promise<AppKeyStatus>; copy?: (t: string) => Promise<void> } = {}) {
  const log: string[] = [];
  const clock = new FakeClock();
  root = mount(AppKeySetupDialog, {
    target: document.body,
    props: {
      onclose: () => void log.push('close'),
      onkey: (s: AppKeyStatus) => void log.push(`key ${s.fingerprint}`),
      files: files(opts.desktop ?? true, log, opts.files),
      generate: opts.generate ?? (async () => (log.push('generate'), made)),
      copy: opts.copy ?? (async (t: string) => void log.push(`copy ${t}`)),
      timers: clock,
    },
  });
  flushSync();
  return { log, clock };
}

const text = (id: string) => $testid(id)?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const shownLabel = (id: string) => $testid(id)?.querySelector('[data-shown]')?.textContent?.trim() ?? null;

function click(id: string): void {
  const el = $testid(id);
  if (!el) throw new Error(`no ${id}`);
  el.click();
  flushSync();
}

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  document.body.innerHTML = '';
  setLocale('en');
  vi.restoreAllMocks();
});

describe('welcome screen', () => {
  it('offers Later, Import and Generate, with Generate focused; Later and Escape only close', () => {
    const { log } = show();
    expect(text('appkey-setup')).toContain('Set up your Veyra Terminal SSH Key');
    expect(['appkey-setup-later', 'appkey-setup-import', 'appkey-setup-generate'].map(text)).toEqual([
      'Later',
      'Import existing key',
      'Generate new key',
    ]);
    expect(document.activeElement).toBe($testid('appkey-setup-generate'));
    click('appkey-setup-later');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));
    expect(log).toEqual(['close', 'close']);
  });

  it('generating shows the result: type, fingerprint, backup warning; focus moves to Done', async () => {
    const { log } = show();
    click('appkey-setup-generate');
    await waitFor(() => $testid('appkey-setup-result'));
    expect(text('appkey-setup-type')).toBe('Ed25519');
    expect(text('appkey-setup-fingerprint')).toBe('SHA256:q1w2e3r4t5');
    expect(text('appkey-setup-backup')).toContain('Keep a copy of the private key in a safe place.');
    expect(log).toEqual(['generate', 'key SHA256:q1w2e3r4t5']);
    expect(document.activeElement).toBe($testid('appkey-setup-done'));
    click('appkey-setup-done');
    expect(log.at(-1)).toBe('close');
  });

  it('a failed generate is said in the dialog, which stays on its first screen', async () => {
    const { log } = show({ generate: () => Promise.reject(new Error('key already exists at /home/me/.korvane/korvane-ed25519 — import or use the existing key')) });
    click('appkey-setup-generate');
    await waitFor(() => $testid('appkey-setup-failure'));
    expect(text('appkey-setup-failure')).toContain('key already exists');
    expect($testid('appkey-setup-result')).toBeNull();
    expect($testid<HTMLButtonElement>('appkey-setup-generate')?.disabled).toBe(false);
    expect(log).toEqual([]);
  });

  it.each<[string, boolean, Partial<AppKeyFileDeps>, string[]]>([
    ['desktop: the chosen path is imported', true, {}, ['pickPath', 'importPath C:\\Users\\me\\.ssh\\id_ed25519', 'key SHA256:q1w2e3r4t5']],
    ['desktop: nothing chosen, nothing happens', true, { pickPath: async () => '' }, []],
    ['browser: the file\'s text is imported', false, {}, ['pickText', 'importText PRIVATE KEY TEXT', 'key SHA256:q1w2e3r4t5']],
    ['browser: nothing chosen, nothing happens', false, { pickText: async () => null }, []],
  ])('import, %s', async (_name, desktop, over, expected) => {
    const { log } = show({ desktop, files: over });
    click('appkey-setup-import');
    await settle();
    expect(log).toEqual(expected);
    expect($testid('appkey-setup-result') !== null).toBe(expected.length > 0);
    expect($testid('appkey-setup-failure')).toBeNull();
  });

  it('a key that cannot be imported is said in the dialog', async () => {
    show({ files: { importPath: () => Promise.reject(appError('SYS_000', 'parse key: parse private key: passphrase protected')) } });
    click('appkey-setup-import');
    await waitFor(() => $testid('appkey-setup-failure'));
    expect(text('appkey-setup-failure')).toContain('passphrase protected');
    expect($testid('appkey-setup-result')).toBeNull();
  });
});

describe('result screen', () => {
  async function generated(opts: Parameters<typeof show>[0] = {}) {
    const shown = show(opts);
    click('appkey-setup-generate');
    await waitFor(() => $testid('appkey-setup-result'));
    shown.log.length = 0;
    return shown;
  }

  it('"Copy public key" copies the line and says "copied" for 2000 ms', async () => {
    const { log, clock } = await generated();
    expect(shownLabel('appkey-setup-copy')).toBe('Copy public key');
    click('appkey-setup-copy');
    await settle();
    expect(log).toEqual([`copy ${made.publicKeyLine}`]);
    expect(shownLabel('appkey-setup-copy')).toBe('copied');
    await clock.advance(COPIED_MS - 1);
    flushSync();
    expect(shownLabel('appkey-setup-copy')).toBe('copied');
    await clock.advance(1);
    flushSync();
    expect(shownLabel('appkey-setup-copy')).toBe('Copy public key');
  });

  it('a copy that fails says the clipboard is unavailable', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await generated({ copy: () => Promise.reject(new Error('denied')) });
    click('appkey-setup-copy');
    await waitFor(() => $testid('appkey-setup-failure'));
    expect(text('appkey-setup-failure')).toBe('Clipboard unavailable');
    expect(shownLabel('appkey-setup-copy')).toBe('Copy public key');
  });

  it.each<[string, boolean, string[]]>([
    ['desktop: the native save dialog', true, ['saveNative']],
    ['browser: both halves as downloads', false, ['download /app-key/korvane-ed25519', 'download /app-key/korvane-ed25519.pub']],
  ])('"Save private key…", %s', async (_name, desktop, expected) => {
    const { log } = await generated({ desktop });
    click('appkey-setup-save');
    await settle();
    expect(log).toEqual(expected);
  });

  it('a failed save is said in the dialog', async () => {
    await generated({ files: { saveNative: () => Promise.reject(new Error('write key: access denied')) } });
    click('appkey-setup-save');
    await waitFor(() => $testid('appkey-setup-failure'));
    expect(text('appkey-setup-failure')).toContain('write key: access denied');
  });
});

// @vitest-environment jsdom
// The overview's two offers, examining the host and installing the
// application key, driven through the page against a fake backend.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../../i18n';
import type { AppKeyInstallResult, Host, ScanResult } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import { FakeClock } from '../../connection/fakeClock';
import { toasts } from '../../stores/toastStore.svelte';
import { $testid as byTestId, appError, fakeBridge, settle, waitFor, type FakeBridge, type Handler } from '../../../test-utils/fakeBridge';
import HostOverview from './HostOverview.svelte';
import { INSTALLED_CLOSE_MS } from './KeyOffer.svelte';

const host: Host = {
  id: 7,
  name: 'db',
  hostName: 'db.example',
  port: 2222,
  username: 'ops',
  authMethod: 'password',
  useAgent: false,
  x11Forwarding: false,
  sortOrder: 0,
  createdAt: '2024-01-01T00:00:00Z',
  updatedAt: '2024-01-01T00:00:00Z',
};

const scanned: ScanResult = {
  status: 'ok',
  fingerprint: '',
  previousFingerprint: '',
  hostname: 'db-01',
  os: 'Debian GNU/Linux 12',
  osFamily: 'linux',
  arch: 'x86_64',
  shell: 'bash',
  kernel: '6.1.0',
  tmuxInstalled: 'yes',
  sftpSupported: 'yes',
  machineId: '',
};

let root: Record<string, unknown> | null = null;

interface Live {
  host: Host;
  connected: boolean;
  appKeyExists: boolean;
  sessionId: string;
}

function show(handlers: Record<string, Handler> = {}, initial: Partial<Live> = {}) {
  const b = fakeBridge(handlers);
  setBridge(b);
  const live = $state<Live>({ host, connected: true, appKeyExists: false, sessionId: 'sess-1', ...initial });
  const reloads = { n: 0 };
  const clock = new FakeClock();
  root = mount(HostOverview, {
    target: document.body,
    props: {
      get host() {
        return live.host;
      },
      get connected() {
        return live.connected;
      },
      get appKeyExists() {
        return live.appKeyExists;
      },
      get sessionId() {
        return live.sessionId;
      },
      connectedSince: Date.now(),
      security: null,
      dockerAvailable: false,
      onconnect: () => undefined,
      ondisconnect: () => undefined,
      onopentab: () => undefined,
      onreload: () => void reloads.n++,
      timers: clock,
    },
  });
  flushSync();
  return { b, live, reloads, clock };
}

const text = (id: string) => byTestId(id)?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
/** The wording a button shows now (the others only hold its width). */
const label = (id: string) => byTestId(id)?.querySelector('[data-shown]')?.textContent?.trim() ?? null;
const argsOf = (b: FakeBridge, op: string) => b.calls.filter((c) => c.op === op).map((c) => c.args);

function click(id: string): void {
  const el = byTestId(id);
  if (!el) throw new Error(`no ${id}`);
  el.click();
  flushSync();
}

function typePassword(value: string): void {
  const input = byTestId<HTMLInputElement>('password-prompt-input');
  if (!input) throw new Error('no password prompt');
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
  input.form?.requestSubmit();
  flushSync();
}

/** A handler answering from a list, one answer per call; the last repeats. */
function answers(...list: Array<ScanResult | AppKeyInstallResult | Error>): Handler {
  let n = 0;
  return () => {
    const a = list[Math.min(n++, list.length - 1)];
    if (a instanceof Error) return Promise.reject(a);
    return a;
  };
}

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  setBridge(fakeBridge());
  document.body.innerHTML = '';
  toasts.reset();
  setLocale('en');
  vi.restoreAllMocks();
});

describe('scan offer', () => {
  it.each<[string, Partial<Live>, Partial<Host>, boolean]>([
    ['connected, never scanned', {}, {}, true],
    ['not connected', { connected: false }, {}, false],
    ['scanned before', {}, { cachedOs: 'Alpine Linux' }, false],
    ['declined for good', {}, { scanDeclined: true }, false],
  ])('%s → shown: %s', (_name, live, over, shown) => {
    show({}, { ...live, host: { ...host, ...over } });
    expect(byTestId('scan-offer') !== null).toBe(shown);
    if (shown) {
      expect(text('scan-offer')).toContain('This host has not been examined yet.');
      expect(label('scan-offer-examine')).toBe('Examine host');
    }
  });

  it('"Not now" holds for this address only: a new port brings the offer back, other letter case does not', () => {
    const { live, b } = show();
    click('scan-offer-not-now');
    expect(byTestId('scan-offer')).toBeNull();
    live.host = { ...host, hostName: 'DB.Example' };
    flushSync();
    expect(byTestId('scan-offer')).toBeNull();
    live.host = { ...host, port: 22 };
    flushSync();
    expect(byTestId('scan-offer')).not.toBeNull();
    expect(b.ops()).toEqual([]);
  });

  it('examining: the button says so in place while the scan runs; success hides the offer and reloads', async () => {
    let finish: (r: ScanResult) => void = () => undefined;
    const { b, reloads } = show({ 'App.ScanRemoteSystem': () => new Promise<ScanResult>((r) => (finish = r)) });
    click('scan-offer-examine');
    expect(label('scan-offer-examine')).toBe('Examining…');
    expect(byTestId<HTMLButtonElement>('scan-offer-examine')?.disabled).toBe(true);
    // Every wording sits in the button all along, so its size does not change.
    expect(byTestId('scan-offer-examine')?.textContent).toContain('Examine host');
    click('scan-offer-examine');
    expect(argsOf(b, 'App.ScanRemoteSystem')).toEqual([[7]]);
    finish(scanned);
    await waitFor(() => byTestId('scan-offer') === null);
    expect(reloads.n).toBe(1);
  });

  it('a missing password is asked for, held for this run, and the scan repeats', async () => {
    const { b, reloads } = show({ 'App.ScanRemoteSystem': answers(appError('AUTH_006', 'scan of ops@db.example with no password'), scanned) });
    click('scan-offer-examine');
    await waitFor(() => byTestId('password-prompt'));
    expect(byTestId('password-prompt-retry')).toBeNull();
    typePassword('hunter2');
    await waitFor(() => byTestId('scan-offer') === null);
    expect(argsOf(b, 'App.RememberHostPassword')).toEqual([[{ HostID: 7, Host: 'db.example', Port: 2222, Username: 'ops' }, 'hunter2']]);
    expect(b.ops().filter((op) => op === 'App.ScanRemoteSystem')).toHaveLength(2);
    expect(b.ops()).not.toContain('App.ForgetHostPassword');
    expect(reloads.n).toBe(1);
  });

  it('a refused password is forgotten first, then asked for again with the refusal said', async () => {
    const { b } = show({ 'App.ScanRemoteSystem': answers(appError('AUTH_001', 'permission denied'), scanned) });
    click('scan-offer-examine');
    await waitFor(() => byTestId('password-prompt-retry'));
    expect(b.ops()).toContain('App.ForgetHostPassword');
    typePassword('right');
    await waitFor(() => byTestId('scan-offer') === null);
    const order = b.ops().filter((op) => op !== 'App.ScanRemoteSystem');
    expect(order).toEqual(['App.ForgetHostPassword', 'App.RememberHostPassword']);
  });

  it('cancelling the password leaves the offer up, with nothing to report', async () => {
    show({ 'App.ScanRemoteSystem': answers(appError('AUTH_006', 'no password')) });
    click('scan-offer-examine');
    await waitFor(() => byTestId('password-prompt'));
    click('password-prompt-cancel');
    await settle();
    expect(byTestId('scan-offer')).not.toBeNull();
    expect(byTestId('scan-offer-failure')).toBeNull();
    expect(label('scan-offer-examine')).toBe('Examine host');
  });

  it('an unknown host key is asked about; trusting files it under the host\'s address and scans again', async () => {
    const unknown: ScanResult = { ...scanned, status: 'unknown_host', fingerprint: 'SHA256:fresh' };
    const { b } = show({ 'App.ScanRemoteSystem': answers(unknown, scanned) });
    click('scan-offer-examine');
    await waitFor(() => byTestId('hostkey-prompt'));
    expect(text('hostkey-fingerprint')).toBe('SHA256:fresh');
    click('hostkey-trust');
    await waitFor(() => byTestId('scan-offer') === null);
    expect(argsOf(b, 'App.AcceptHostKey')).toEqual([['db.example', 2222, 'SHA256:fresh']]);
  });

  it('rejecting the key leaves the offer up and trusts nothing', async () => {
    const changed: ScanResult = { ...scanned, status: 'host_key_changed', fingerprint: 'SHA256:new', previousFingerprint: 'SHA256:old' };
    const { b } = show({ 'App.ScanRemoteSystem': answers(changed) });
    click('scan-offer-examine');
    await waitFor(() => byTestId('hostkey-prompt'));
    expect(text('hostkey-previous-fingerprint')).toBe('SHA256:old');
    click('hostkey-reject');
    await settle();
    expect(byTestId('scan-offer')).not.toBeNull();
    expect(b.ops()).not.toContain('App.AcceptHostKey');
    expect(byTestId('scan-offer-failure')).toBeNull();
  });

  it('another failure is said in the offer, and "Try again" scans again', async () => {
    const { b } = show({ 'App.ScanRemoteSystem': answers(appError('SSH_004', 'i/o timeout'), scanned) });
    click('scan-offer-examine');
    await waitFor(() => byTestId('scan-offer-failure'));
    expect(text('scan-offer-failure')).toMatch(/^Could not examine this host .*\(i\/o timeout\)$/);
    expect(label('scan-offer-examine')).toBe('Try again');
    click('scan-offer-examine');
    await waitFor(() => byTestId('scan-offer') === null);
    expect(b.ops().filter((op) => op === 'App.ScanRemoteSystem')).toHaveLength(2);
  });

  it('"Never for this host" stores the choice and reloads; a failed store is reported and the offer stays', async () => {
    const first = show();
    click('scan-offer-never');
    await waitFor(() => byTestId('scan-offer') === null);
    expect(argsOf(first.b, 'App.SetHostScanDeclined')).toEqual([[7, true]]);
    expect(first.reloads.n).toBe(1);
    void unmount(root as Record<string, unknown>);

    const second = show({ 'App.SetHostScanDeclined': () => Promise.reject(new Error('host 7 not found')) });
    click('scan-offer-never');
    await settle();
    expect(byTestId('scan-offer')).not.toBeNull();
    expect(toasts.items.map((t) => t.code)).toEqual(['SYS_000']);
    expect(second.reloads.n).toBe(0);
  });

  it('a disconnect while the password is asked takes the question away', async () => {
    const { live } = show({ 'App.ScanRemoteSystem': answers(appError('AUTH_006', 'no password')) });
    click('scan-offer-examine');
    await waitFor(() => byTestId('password-prompt'));
    live.connected = false;
    flushSync();
    await settle();
    expect(byTestId('password-prompt')).toBeNull();
  });
});

describe('key offer', () => {
  const withKey: Partial<Live> = { appKeyExists: true, host: { ...host, cachedOs: 'Debian' } };

  it.each<[string, Partial<Live>, Partial<Host>, boolean]>([
    ['connected password host, key exists', {}, {}, true],
    ['no application key', { appKeyExists: false }, {}, false],
    ['a key host', {}, { authMethod: 'key' }, false],
    ['declined for good', {}, { keyInstallDeclined: true }, false],
    ['not connected', { connected: false }, {}, false],
  ])('%s → shown: %s', (_name, live, over, shown) => {
    show({}, { ...withKey, ...live, host: { ...host, cachedOs: 'Debian', ...over } });
    expect(byTestId('key-offer') !== null).toBe(shown);
  });

  it('"?" opens and closes the note on what installing does', () => {
    show({}, withKey);
    expect(byTestId('key-offer-tip')).toBeNull();
    click('key-offer-tip-toggle');
    expect(byTestId('key-offer-tip')).not.toBeNull();
    expect(byTestId('key-offer-tip-toggle')?.getAttribute('aria-expanded')).toBe('true');
    click('key-offer-tip-toggle');
    expect(byTestId('key-offer-tip')).toBeNull();
  });

  it('a switched host says so, closes after 1800 ms and reloads the hosts', async () => {
    let finish: (r: AppKeyInstallResult) => void = () => undefined;
    const { b, reloads, clock } = show({ 'App.InstallAppKeyOnHost': () => new Promise<AppKeyInstallResult>((r) => (finish = r)) }, withKey);
    click('key-offer-install');
    expect(label('key-offer-install')).toBe('Installing…');
    expect(byTestId<HTMLButtonElement>('key-offer-not-now')?.disabled).toBe(true);
    expect(argsOf(b, 'App.InstallAppKeyOnHost')).toEqual([['sess-1']]);
    finish({ keyWorks: true, switchedToKey: true, detail: '' });
    await waitFor(() => byTestId('key-offer-result'));
    expect(text('key-offer-result')).toBe('Key installed. This host now logs in with the key instead of a password.');
    await clock.advance(INSTALLED_CLOSE_MS - 1);
    flushSync();
    expect(byTestId('key-offer')).not.toBeNull();
    expect(reloads.n).toBe(0);
    await clock.advance(1);
    flushSync();
    expect(byTestId('key-offer')).toBeNull();
    expect(reloads.n).toBe(1);
  });

  it('a view closed before the banner goes still reads the hosts again, once', async () => {
    const { reloads, clock } = show({ 'App.InstallAppKeyOnHost': answers({ keyWorks: true, switchedToKey: true, detail: '' }) }, withKey);
    click('key-offer-install');
    await waitFor(() => byTestId('key-offer-result'));
    void unmount(root as Record<string, unknown>);
    root = null;
    expect(reloads.n).toBe(1);
    await clock.advance(INSTALLED_CLOSE_MS);
    expect(reloads.n).toBe(1);
  });

  it('a key written but not accepted says why and stays', async () => {
    const { clock, reloads } = show({ 'App.InstallAppKeyOnHost': answers({ keyWorks: false, switchedToKey: false, detail: 'ssh: unable to authenticate' }) }, withKey);
    click('key-offer-install');
    await waitFor(() => byTestId('key-offer-result'));
    expect(byTestId('key-offer-result')?.dataset.phase).toBe('notAccepted');
    expect(text('key-offer-result')).toMatch(/ \(ssh: unable to authenticate\)$/);
    await clock.advance(10 * INSTALLED_CLOSE_MS);
    flushSync();
    expect(byTestId('key-offer-result')).not.toBeNull();
    expect(label('key-offer-install')).toBe('Install key');
    expect(reloads.n).toBe(0);
  });

  it('a failed install says "Failed to install key" and the reason', async () => {
    show({ 'App.InstallAppKeyOnHost': answers(appError('KEY_003', 'install key: exit 1 (output: read-only file system)')) }, withKey);
    click('key-offer-install');
    await waitFor(() => byTestId('key-offer-result'));
    expect(text('key-offer-result')).toMatch(/^Failed to install key: .*read-only file system/);
  });

  it('"Not now" only hides it here; "Never for this host" stores the choice, a failure of which is ignored', async () => {
    const { b } = show({}, withKey);
    click('key-offer-not-now');
    expect(byTestId('key-offer')).toBeNull();
    expect(b.ops()).toEqual([]);
    void unmount(root as Record<string, unknown>);

    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const second = show({ 'App.SetHostKeyInstallDeclined': () => Promise.reject(new Error('host 7 not found')) }, withKey);
    click('key-offer-never');
    await settle();
    expect(byTestId('key-offer')).toBeNull();
    expect(argsOf(second.b, 'App.SetHostKeyInstallDeclined')).toEqual([[7, true]]);
    expect(toasts.items).toEqual([]);
  });
});

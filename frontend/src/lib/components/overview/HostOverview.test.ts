// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { formatDate, setLocale } from '../../../i18n';
import type { ConnSecurity, Host } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import { themeStore } from '../../stores/themeStore.svelte';
import { toasts } from '../../stores/toastStore.svelte';
import { $testid, appError, fakeBridge, settle, waitFor, type Handler } from '../../../test-utils/fakeBridge';
import HostOverview, { TIME_REFRESH_MS } from './HostOverview.svelte';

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

const pq: ConnSecurity = { keyExchange: 'mlkem768x25519-sha256', cipher: 'chacha20-poly1305@openssh.com', hostKeyAlgo: 'ssh-ed25519', postQuantum: true };

let root: Record<string, unknown> | null = null;

function show(props: Record<string, unknown> = {}, handlers: Record<string, Handler> = {}) {
  const b = fakeBridge(handlers);
  setBridge(b);
  const calls = { connect: 0, disconnect: 0, opened: [] as string[] };
  root = mount(HostOverview, {
    target: document.body,
    props: {
      host,
      connected: false,
      connectedSince: null,
      security: null,
      dockerAvailable: false,
      onconnect: () => void calls.connect++,
      ondisconnect: () => void calls.disconnect++,
      onopentab: (kind: string) => void calls.opened.push(kind),
      ...props,
    },
  });
  flushSync();
  return { b, calls };
}

const text = (id: string) => $testid(id)?.textContent?.replace(/\s+/g, ' ').trim();

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  document.body.innerHTML = '';
  themeStore.settings.pqIndicator = true;
  toasts.reset();
  setLocale('en');
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('HostOverview identity', () => {
  it('names the host and its address, with the port when it is not 22', () => {
    show({ host: { ...host, name: '' } });
    expect(text('overview-name')).toBe('ops@db.example');
    expect(text('overview-address')).toBe('ops@db.example:2222');
  });

  it('shows a terminal symbol before a scan and the OS tag after one, with the facts', () => {
    show();
    expect($testid('overview-os')?.querySelector('[data-os]')).toBeNull();
    expect($testid('overview-facts')).toBeNull();
    void unmount(root as Record<string, unknown>);
    show({ host: { ...host, cachedOsFamily: 'linux', cachedOs: 'Debian 12', cachedShell: 'bash', cachedHostname: 'db-01' } });
    expect($testid('overview-os')?.querySelector('[data-os]')?.getAttribute('data-os')).toBe('lnx');
    expect(text('overview-fact-os')).toBe('Debian 12');
    expect(text('overview-fact-hostname')).toBe('db-01');
  });
});

describe('HostOverview actions', () => {
  it('connect waits for the quick connect: disabled with a spinner, a second click does nothing', async () => {
    let finish: () => void = () => undefined;
    let started = 0;
    show({
      onconnect: () =>
        new Promise<void>((resolve) => {
          started++;
          finish = resolve;
        }),
    });
    const button = () => $testid<HTMLButtonElement>('overview-connect');
    button()?.click();
    flushSync();
    expect(button()?.disabled).toBe(true);
    expect(button()?.querySelector('.spinner')).not.toBeNull();
    button()?.click();
    button()?.dispatchEvent(new MouseEvent('click'));
    flushSync();
    expect(started).toBe(1);
    finish();
    await waitFor(() => button()?.disabled === false);
    expect(button()?.querySelector('.spinner')).toBeNull();
    expect($testid('overview-disconnect')).toBeNull();
  });

  it('a failed quick connect frees the button again', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    show({ onconnect: () => Promise.reject(appError('SSH_003', 'refused')) });
    $testid<HTMLButtonElement>('overview-connect')?.click();
    await waitFor(() => $testid<HTMLButtonElement>('overview-connect')?.disabled === false);
  });

  it('while connected offers Disconnect beside a plain "Connected", and no Connect', () => {
    const { calls } = show({ connected: true, connectedSince: Date.now() });
    expect($testid('overview-connect')).toBeNull();
    expect(text('overview-connected')).toBe('Connected');
    expect($testid('overview-connected')?.tagName).not.toBe('BUTTON');
    $testid('overview-disconnect')?.click();
    expect(calls.disconnect).toBe(1);
  });

  it('Edit opens the host-settings window on no particular view; a failure is reported', async () => {
    window.__KORVANE__ = { mode: 'desktop', window: 'main' } as typeof window.__KORVANE__;
    try {
      const { b } = show({}, { 'App.OpenHostSettingsWindow': () => Promise.reject(appError('SYS_000', 'no window')) });
      $testid('overview-edit')?.click();
      await settle();
      expect(b.calls.filter((c) => c.op === 'App.OpenHostSettingsWindow').map((c) => c.args)).toEqual([[7, '']]);
      expect(toasts.items.map((t) => t.code)).toEqual(['SYS_000']);
    } finally {
      delete window.__KORVANE__;
    }
  });

  it('in the browser, Edit opens the host settings in a browser window of their own', async () => {
    const opened: string[] = [];
    vi.spyOn(window, 'open').mockImplementation((_url, name) => {
      opened.push(String(name));
      return null;
    });
    const { b } = show({});
    $testid('overview-edit')?.click();
    await settle();
    expect(b.ops()).not.toContain('App.OpenHostSettingsWindow');
    expect(opened).toHaveLength(1);
  });
});

describe('HostOverview badges', () => {
  it('open their tab only when enabled', () => {
    const { calls } = show({ host: { ...host, cachedSftp: 'no', notes: 'backup at 3' }, connected: true, connectedSince: Date.now(), dockerAvailable: true });
    for (const id of ['files', 'docker', 'monitoring', 'notes']) $testid(`overview-badge-${id}`)?.click();
    expect(calls.opened).toEqual(['docker', 'notes']);
    expect($testid('overview-badge-files')?.title).toBe('SFTP is not available on this host');
    expect($testid('overview-badge-notes')?.dataset.on).toBe('true');
  });

  it('Docker names the probe reason after a dash', () => {
    show({ connected: true, connectedSince: Date.now(), dockerReason: 'permission denied on /var/run/docker.sock' });
    expect($testid('overview-badge-docker')?.title).toBe('Docker is not available on this host — permission denied on /var/run/docker.sock');
  });

  it('while offline every badge but Notes asks to connect or says monitoring is off', () => {
    show();
    expect($testid('overview-badge-files')?.title).toBe('Connect first to use this feature');
    expect($testid('overview-badge-monitoring')?.title).toBe('Monitoring is disabled for this host');
    expect($testid<HTMLButtonElement>('overview-badge-notes')?.disabled).toBe(false);
    expect($testid('overview-badge-notes')?.title).toBe('Open notes');
  });
});

describe('HostOverview transport security', () => {
  it.each<[string, Record<string, unknown>, boolean, string | null]>([
    ['connected, post-quantum', { connected: true, security: pq }, true, 'post-quantum'],
    ['connected, classical', { connected: true, security: { ...pq, postQuantum: false } }, true, 'classical'],
    ['connected, no data yet', { connected: true, security: null }, true, 'none'],
    ['connected, indicator off', { connected: true, security: pq }, false, null],
    ['not connected', { connected: false, security: pq }, true, null],
  ])('%s', (_name, props, indicator, level) => {
    themeStore.settings.pqIndicator = indicator;
    show({ connectedSince: props.connected ? Date.now() : null, ...props });
    expect($testid('security-badge')?.dataset.level ?? null).toBe(level);
    if (level) expect($testid('overview-security')?.querySelector('button')).toBeNull();
  });
});

describe('HostOverview connection time', () => {
  const start = new Date(2026, 2, 10, 9, 5, 0).getTime();

  it('counts the connected time and moves on every 30 s', () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    let clock = start + 90_000;
    show({ connected: true, connectedSince: start, now: () => clock, host: { ...host, lastConnectedAt: '2020-01-01T00:00:00Z' } });
    const at = formatDate(start, { timeStyle: 'short' });
    expect(text('overview-since')).toBe(`Connected since ${at} · 1m 30s`);
    clock += TIME_REFRESH_MS;
    vi.advanceTimersByTime(TIME_REFRESH_MS - 1);
    flushSync();
    expect(text('overview-since')).toBe(`Connected since ${at} · 1m 30s`);
    vi.advanceTimersByTime(1);
    flushSync();
    expect(text('overview-since')).toBe(`Connected since ${at} · 2m`);
  });

  it.each<[string, number, string]>([
    ['seconds ago', 20_000, 'just now'],
    ['one minute ago', 61_000, '1 minute ago'],
    ['hours ago', 3 * 3_600_000 + 59 * 60_000, '3 hours ago'],
    ['one day ago', 25 * 3_600_000, '1 day ago'],
    ['days ago', 9 * 86_400_000, '9 days ago'],
  ])('when not connected says when it last was: %s', (_name, elapsed, ago) => {
    const last = new Date(start);
    show({ host: { ...host, lastConnectedAt: last.toISOString() }, now: () => start + elapsed });
    const line = text('overview-since') ?? '';
    expect(line.startsWith(`Last connected ${ago} (`)).toBe(true);
    expect(line).toContain(formatDate(last, { timeStyle: 'short' }));
    // A different day puts the date in front of the time.
    expect(line.includes(formatDate(last))).toBe(new Date(start + elapsed).getDate() !== last.getDate());
  });

  it('a host that never connected says so; the German line uses its own words', () => {
    show();
    expect(text('overview-since')).toBe('Never connected');
    void unmount(root as Record<string, unknown>);
    setLocale('de');
    show({ host: { ...host, lastConnectedAt: new Date(start).toISOString() }, now: () => start + 2 * 86_400_000 });
    expect(text('overview-since')?.startsWith('Zuletzt verbunden vor 2 Tagen (')).toBe(true);
  });
});

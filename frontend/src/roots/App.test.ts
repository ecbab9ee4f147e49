// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getLocale, setLocale } from '../i18n';
import { THEME_ATTRIBUTE } from '../lib/appearance';
import { setBridge } from '../lib/bridge/runtime';
import type { Host } from '../lib/bridge/models';
import { themeStore } from '../lib/stores/themeStore.svelte';
import { toasts } from '../lib/stores/toastStore.svelte';
import { $testid, appError, fakeBridge, settingsHandlers, settle, waitFor, type Handler } from '../test-utils/fakeBridge';
import App from './App.svelte';

const host = (id: number, name: string): Host => ({
  id,
  name,
  hostName: `${name}.example`,
  port: 22,
  username: 'me',
  authMethod: 'password',
  useAgent: false,
  x11Forwarding: false,
  sortOrder: 0,
  createdAt: '2024-01-01T00:00:00Z',
  updatedAt: '2024-01-01T00:00:00Z',
});

/** The backend of a plain start: no master password, no hosts. */
function backend(settings: Record<string, string> = {}, extra: Record<string, Handler> = {}) {
  return fakeBridge({
    ...settingsHandlers(settings),
    'App.GetVersion': () => '1.10.0',
    'App.HasMasterPassword': () => false,
    'App.VerifyMasterPassword': () => false,
    'App.GetStartupProblem': () => ({ kind: '', path: '' }),
    'App.GetHosts': () => [],
    'App.GetGroups': () => [],
    'App.GetSSHKeys': () => [],
    ...extra,
  });
}

let root: Record<string, unknown> | null = null;

function start(bridge: ReturnType<typeof fakeBridge>) {
  setBridge(bridge);
  root = mount(App, { target: document.body, props: { splash: false } });
  flushSync();
  return bridge;
}

function input(el: HTMLInputElement, value: string): void {
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

function systemLanguage(tag: string): void {
  Object.defineProperty(navigator, 'language', { value: tag, configurable: true });
}

beforeEach(() => {
  systemLanguage('en-US');
});

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  // Work still under way from the test (a settings write, a late load) finds
  // a bridge that answers nothing rather than opening a real socket.
  setBridge(fakeBridge());
  toasts.reset();
  setLocale('en');
  document.documentElement.removeAttribute(THEME_ATTRIBUTE);
  document.body.innerHTML = '';
  delete window.__KORVANE__;
  vi.restoreAllMocks();
});

describe('start of the main window', () => {
  it('applies the stored appearance and language, shows the version and, with no hosts, the first-run hint', async () => {
    start(backend({ theme: 'dark', locale: 'de' }));
    await waitFor(() => $testid('first-run-hint'));
    expect(document.documentElement.getAttribute(THEME_ATTRIBUTE)).toBe('dark');
    expect(getLocale()).toBe('de');
    expect($testid('version')?.textContent).toBe('1.10.0');
    expect($testid('lock-screen')).toBeNull();
  });

  it('a failed read applies only the system language', async () => {
    systemLanguage('fr-CA');
    start(backend({ theme: 'dark', locale: 'de' }, { 'App.HasMasterPassword': () => Promise.reject(appError('DB_002', 'x')) }));
    await settle();
    expect(getLocale()).toBe('fr');
    expect(document.documentElement.hasAttribute(THEME_ATTRIBUTE)).toBe(false);
  });

  it('an unknown stored language falls back to the system language', async () => {
    systemLanguage('fr-CA');
    start(backend({ locale: 'xx' }));
    await waitFor(() => $testid('first-run-hint'));
    expect(getLocale()).toBe('fr');
  });

  it('with hosts it asks to pick one instead of the first-run hint', async () => {
    start(backend({}, { 'App.GetHosts': () => [host(1, 'web')] }));
    await waitFor(() => $testid('select-host-hint'));
    expect($testid('first-run-hint')).toBeNull();
  });

  it('a host list that cannot be loaded is reported and never shows the first-run hint', async () => {
    const b = start(backend({}, { 'App.GetHosts': () => Promise.reject(appError('DB_002', 'read store: boom')) }));
    await waitFor(() => toasts.items.find((t) => t.code === 'DB_002'));
    await settle();
    expect($testid('first-run-hint')).toBeNull();
    expect($testid('select-host-hint')).not.toBeNull();
    expect(b.ops()).toContain('App.GetGroups');
  });

  it('reports a set-aside settings file as a sticky notice with its path', async () => {
    start(backend({}, { 'App.GetStartupProblem': () => ({ kind: 'store-recovered', path: '/home/u/.config/korvane/korvane.json.broken-1' }) }));
    const toast = await waitFor(() => toasts.items.find((t) => t.code === 'DB_003'));
    expect(toast).toMatchObject({ sticky: true, message: '/home/u/.config/korvane/korvane.json.broken-1' });
  });

  it('announces an update once and stores the running version', async () => {
    const settings: Record<string, string> = { whats_new_last_seen_version: '1.9.0' };
    start(backend(settings));
    const dialog = await waitFor(() => $testid('whats-new-dialog'));
    expect(dialog.textContent).toContain('1.10.0');
    expect(settings.whats_new_last_seen_version).toBe('1.10.0');
    $testid('whats-new-later')?.click();
    flushSync();
    expect($testid('whats-new-dialog')).toBeNull();
  });

  it('reloads the terminal settings when another window changes one', async () => {
    const settings: Record<string, string> = {};
    const b = start(backend(settings));
    await waitFor(() => $testid('first-run-hint'));
    settings.show_mux_badge = '1';
    b.emit('settings:changed', 'locale');
    await settle();
    expect(themeStore.settings.showMuxBadge).toBe(false);
    b.emit('settings:changed', 'show_mux_badge');
    await waitFor(() => themeStore.settings.showMuxBadge);
    settings.show_mux_badge = '';
    b.emit('settings:changed', 'show_mux_badge');
    await waitFor(() => !themeStore.settings.showMuxBadge || null);
  });

  it('reloads the host list on "hosts:changed"', async () => {
    let hosts: Host[] = [];
    const b = start(backend({}, { 'App.GetHosts': () => hosts }));
    await waitFor(() => $testid('first-run-hint'));
    hosts = [host(2, 'db')];
    b.emit('hosts:changed');
    await waitFor(() => $testid('select-host-hint'));
  });
});

describe('first-run key offer', () => {
  const noKey = { exists: false, fingerprint: '', publicKeyLine: '', privatePath: '/k/korvane-ed25519', publicPath: '/k/korvane-ed25519.pub' };

  it.each<[string, Handler, boolean]>([
    ['no key yet', () => noKey, true],
    ['a key exists', () => ({ ...noKey, exists: true, fingerprint: 'SHA256:x', publicKeyLine: 'ssh-ed25519 AAAA korvane' }), false],
    ['the question fails', () => Promise.reject(appError('SYS_000', 'boom')), false],
  ])('%s → offered: %s', async (_name, status, offered) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const b = start(backend({}, { 'App.GetHosts': () => [host(1, 'web')], 'App.GetAppKeyStatus': status }));
    await waitFor(() => b.ops().includes('App.GetAppKeyStatus'));
    await settle();
    expect($testid('appkey-setup') !== null).toBe(offered);
    // Asked once the host lists are in, and no failure becomes a notice.
    expect(b.ops().indexOf('App.GetAppKeyStatus')).toBeGreaterThan(b.ops().indexOf('App.GetHosts'));
    expect(toasts.items).toEqual([]);
  });

  it('is asked only after the lock screen is gone', async () => {
    const b = start(
      backend({}, { 'App.HasMasterPassword': () => true, 'App.VerifyMasterPassword': () => true, 'App.GetAppKeyStatus': () => noKey }),
    );
    const field = await waitFor(() => $testid<HTMLInputElement>('unlock-password'));
    await settle();
    expect(b.ops()).not.toContain('App.GetAppKeyStatus');
    input(field, 'pw');
    $testid<HTMLButtonElement>('unlock-submit')?.click();
    await waitFor(() => $testid('appkey-setup'));
  });

  it('"Later" closes it for this run', async () => {
    start(backend({}, { 'App.GetAppKeyStatus': () => noKey }));
    await waitFor(() => $testid('appkey-setup'));
    $testid('appkey-setup-later')?.click();
    flushSync();
    expect($testid('appkey-setup')).toBeNull();
  });
});

describe('lock screen', () => {
  const locked = (verify: Handler) =>
    backend({}, { 'App.HasMasterPassword': () => true, 'App.VerifyMasterPassword': verify, 'App.GetHosts': () => [host(1, 'web')] });

  it('holds the start until the right password is given', async () => {
    const b = start(locked((pw) => pw === 'open sesame'));
    const field = await waitFor(() => $testid<HTMLInputElement>('unlock-password'));
    await settle();
    expect(b.ops()).not.toContain('App.GetHosts');

    input(field, 'guess');
    $testid<HTMLButtonElement>('unlock-submit')?.click();
    const error = await waitFor(() => $testid('unlock-error'));
    expect(error.textContent?.trim()).toBe('Incorrect password.');
    expect(field.value).toBe('');
    expect($testid('lock-screen')).not.toBeNull();

    input(field, 'open sesame');
    $testid<HTMLButtonElement>('unlock-submit')?.click();
    await waitFor(() => $testid('lock-screen') === null || null);
    await waitFor(() => $testid('select-host-hint'));
    expect(b.calls.filter((c) => c.op === 'App.VerifyMasterPassword').map((c) => c.args)).toEqual([['guess'], ['open sesame']]);
    expect(b.ops()).toContain('App.GetHosts');
  });

  it('a failed check says so and keeps the lock', async () => {
    start(locked(() => Promise.reject(appError('DB_002', 'x'))));
    const field = await waitFor(() => $testid<HTMLInputElement>('unlock-password'));
    input(field, 'pw');
    $testid<HTMLButtonElement>('unlock-submit')?.click();
    const error = await waitFor(() => $testid('unlock-error'));
    expect(error.textContent?.trim()).toBe('An error occurred.');
    expect($testid('lock-screen')).not.toBeNull();
  });

  it('shows "Checking…" while the check runs', async () => {
    let answer: (ok: boolean) => void = () => undefined;
    start(locked(() => new Promise<boolean>((r) => (answer = r))));
    const field = await waitFor(() => $testid<HTMLInputElement>('unlock-password'));
    input(field, 'pw');
    $testid<HTMLButtonElement>('unlock-submit')?.click();
    await waitFor(() => $testid('unlock-submit')?.textContent?.trim() === 'Checking…' || null);
    answer(true);
    await waitFor(() => $testid('lock-screen') === null || null);
  });
});

describe('title bar', () => {
  it('the appearance button cycles auto → light → dark → auto, storing each before repainting the windows', async () => {
    const settings: Record<string, string> = {};
    const b = start(backend(settings, { 'App.ApplyWindowChrome': () => Promise.reject(appError('SYS_000', 'no shell')) }));
    await waitFor(() => $testid('first-run-hint'));
    const seen: Array<string | null> = [];
    for (let i = 0; i < 3; i++) {
      $testid('titlebar-theme')?.click();
      await waitFor(() => b.ops().filter((op) => op === 'App.ApplyWindowChrome').length === i + 1 || null);
      seen.push(document.documentElement.getAttribute(THEME_ATTRIBUTE));
    }
    expect(seen).toEqual(['light', 'dark', null]);
    const writes = b.calls.filter((c) => c.op === 'App.SetSetting' && c.args[0] === 'theme').map((c) => c.args[1]);
    expect(writes).toEqual(['light', 'dark', 'auto']);
    const order = b.ops().filter((op) => op === 'App.SetSetting' || op === 'App.ApplyWindowChrome');
    expect(order.slice(-2)).toEqual(['App.SetSetting', 'App.ApplyWindowChrome']);
    expect(toasts.items).toEqual([]);
  });

  it('the grayscale button desaturates the workspaces without storing anything', async () => {
    const b = start(backend());
    await waitFor(() => $testid('first-run-hint'));
    await settle();
    const before = b.calls.length;
    $testid('titlebar-grayscale')?.click();
    flushSync();
    await settle();
    expect($testid('workspace-stack')?.classList.contains('grayscale')).toBe(true);
    expect(b.calls.slice(before)).toEqual([]);
  });

  it('the bell shows the live notice count and opens the recent notices', async () => {
    start(backend());
    await waitFor(() => $testid('first-run-hint'));
    expect($testid('notices-badge')).toBeNull();
    toasts.show({ code: 'SSH_003', message: 'a' });
    toasts.show({ code: 'SSH_004', message: 'b' });
    flushSync();
    expect($testid('notices-badge')?.textContent).toBe('2');
    $testid('titlebar-notices')?.click();
    flushSync();
    expect($testid('recent-notices')?.querySelectorAll('li')).toHaveLength(2);
    // a click outside closes it
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    flushSync();
    expect($testid('recent-notices')).toBeNull();
  });

  it.each([
    ['titlebar-settings', 'settings', 'App.OpenSettingsWindow'],
    ['titlebar-dashboard', 'monitor', 'App.OpenMonitorWindow'],
  ])('%s opens the %s window in the browser, or asks the backend on the desktop', async (button, name, op) => {
    const opened: Array<[string | undefined, string | undefined]> = [];
    vi.spyOn(window, 'open').mockImplementation((url, target) => {
      opened.push([String(url), target]);
      return null;
    });
    const b = start(backend());
    await waitFor(() => $testid('first-run-hint'));
    $testid(button)?.click();
    expect(opened).toEqual([['', name]]);
    expect(b.ops()).not.toContain(op);

    void unmount(root as Record<string, unknown>);
    window.__KORVANE__ = { mode: 'desktop', window: 'main' };
    const d = start(backend());
    await waitFor(() => $testid('first-run-hint'));
    expect($testid('titlebar-quit')).toBeNull();
    $testid(button)?.click();
    await waitFor(() => d.ops().includes(op) || null);
    expect(opened).toHaveLength(1);
  });

  it('the first-run button opens the new-connection window', async () => {
    const opened: string[] = [];
    vi.spyOn(window, 'open').mockImplementation((_url, target) => (opened.push(String(target)), null));
    start(backend());
    (await waitFor(() => $testid('first-run-add')))?.click();
    expect(opened).toEqual(['host-settings-new']);
  });
});

describe('quit flow', () => {
  it.each([
    [2, 'You have 2 active connection(s). They will be closed.'],
    [0, 'Are you sure you want to quit?'],
  ])('"close:request" with %i sessions asks: %s', async (count, message) => {
    const b = start(backend());
    await waitFor(() => $testid('first-run-hint'));
    b.emit('close:request', count);
    const dialog = await waitFor(() => $testid('quit-dialog'));
    expect(dialog.textContent).toContain('Quit Veyra Terminal?');
    expect(dialog.textContent).toContain(message);
  });

  it.each([
    ['Cancel', () => $testid('quit-dialog-cancel')?.click()],
    ['Escape', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    ['the close cross', () => $testid('quit-dialog')?.querySelector<HTMLButtonElement>('.close')?.click()],
    [
      'a click outside',
      () => {
        $testid('quit-dialog-overlay')?.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
        $testid('quit-dialog-overlay')?.click();
      },
    ],
  ])('%s cancels', async (_name, act) => {
    const b = start(backend());
    await waitFor(() => $testid('first-run-hint'));
    b.emit('close:request', 1);
    await waitFor(() => $testid('quit-dialog'));
    act();
    flushSync();
    expect($testid('quit-dialog')).toBeNull();
    await waitFor(() => b.ops().includes('App.CancelClose') || null);
    expect(b.ops()).not.toContain('App.ConfirmClose');
  });

  it('Quit confirms; in the browser the page then says the program has ended', async () => {
    const b = start(backend());
    await waitFor(() => $testid('first-run-hint'));
    $testid('titlebar-quit')?.click();
    await waitFor(() => b.ops().includes('App.RequestQuit') || null);
    b.emit('close:request', 0);
    (await waitFor(() => $testid<HTMLButtonElement>('quit-dialog-confirm'))).click();
    const ended = await waitFor(() => $testid('app-ended'));
    expect(ended.textContent?.trim()).toBe('Veyra Terminal has ended. You can close this tab.');
    expect(b.ops()).toContain('App.ConfirmClose');
    expect(b.ops()).not.toContain('App.CancelClose');
  });

  it('the Quit button has the focus, so Enter quits', async () => {
    const b = start(backend());
    await waitFor(() => $testid('first-run-hint'));
    b.emit('close:request', 1);
    const confirm = await waitFor(() => $testid('quit-dialog-confirm'));
    expect(document.activeElement).toBe(confirm);
  });

  it('a refused confirmation is reported and the window stays', async () => {
    const b = start(backend({}, { 'App.ConfirmClose': () => Promise.reject(appError('SYS_000', 'no')) }));
    await waitFor(() => $testid('first-run-hint'));
    b.emit('close:request', 0);
    (await waitFor(() => $testid<HTMLButtonElement>('quit-dialog-confirm'))).click();
    await waitFor(() => toasts.items.find((t) => t.code === 'SYS_000'));
    expect($testid('app-ended')).toBeNull();
  });
});

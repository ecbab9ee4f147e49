// @vitest-environment jsdom
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { getLocale, setLocale } from '../i18n';
import { THEME_ATTRIBUTE } from '../lib/appearance';
import type { Host } from '../lib/bridge/models';
import { setBridge } from '../lib/bridge/runtime';
import { themeStore } from '../lib/stores/themeStore.svelte';
import { toasts } from '../lib/stores/toastStore.svelte';
import { $all, $testid, appError, fakeBridge, settingsHandlers, settle, waitFor, type Handler } from '../test-utils/fakeBridge';
import HostAreaWindow, { SESSION_POLL_MS } from './HostAreaWindow.svelte';
import HostSettingsWindow from './HostSettingsWindow.svelte';
import MonitorWindow from './MonitorWindow.svelte';
import SettingsWindow from './SettingsWindow.svelte';

const web: Host = {
  id: 3,
  name: 'web',
  hostName: 'web.example',
  port: 22,
  username: 'me',
  authMethod: 'password',
  useAgent: false,
  x11Forwarding: false,
  sortOrder: 0,
  createdAt: '2024-01-01T00:00:00Z',
  updatedAt: '2024-01-01T00:00:00Z',
};

let root: Record<string, unknown> | null = null;

function open(component: Component<Record<string, unknown>>, handlers: Record<string, Handler>, props: Record<string, unknown> = {}) {
  const b = fakeBridge(handlers);
  setBridge(b);
  root = mount(component, { target: document.body, props });
  flushSync();
  return b;
}

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  setBridge(fakeBridge());
  toasts.reset();
  setLocale('en');
  document.documentElement.removeAttribute(THEME_ATTRIBUTE);
  document.body.innerHTML = '';
  document.title = '';
  window.name = '';
  vi.useRealTimers();
});

describe('every satellite window', () => {
  it.each([
    ['settings', SettingsWindow, {}],
    ['monitor', MonitorWindow, {}],
    ['host-settings', HostSettingsWindow, { search: '?win=host-settings&new=1' }],
    ['host-area', HostAreaWindow, { search: '?win=host-area&host=3&area=notes' }],
  ] as const)('%s takes the stored language, appearance and terminal settings and retitles itself', async (_kind, component, props) => {
    const settings = { locale: 'de', theme: 'light', theme_default_dark: 'Dracula' };
    const b = open(component as unknown as Component<Record<string, unknown>>, settingsHandlers(settings), props);
    await waitFor(() => getLocale() === 'de' || null);
    await settle();
    expect(document.documentElement.getAttribute(THEME_ATTRIBUTE)).toBe('light');
    expect(themeStore.settings.darkTheme).toBe('Dracula');
    expect(document.title).not.toBe('');
    expect(b.listenerCount('settings:changed')).toBe(1);
    expect($testid('toast-stack')).not.toBeNull();
  });

  it('closes itself when the backend names it in "windows:close" (browser mode)', async () => {
    window.name = 'monitor';
    const close = vi.spyOn(window, 'close').mockImplementation(() => undefined);
    const b = open(MonitorWindow as unknown as Component<Record<string, unknown>>, settingsHandlers({}));
    b.emit('windows:close', ['settings']);
    expect(close).not.toHaveBeenCalled();
    b.emit('windows:close', ['settings', 'monitor']);
    expect(close).toHaveBeenCalledTimes(1);
  });
});

describe('SettingsWindow', () => {
  it('choosing a language re-renders this window at once and stores it', async () => {
    const settings: Record<string, string> = { locale: 'en' };
    const b = open(SettingsWindow as unknown as Component<Record<string, unknown>>, settingsHandlers(settings));
    await settle();
    expect(document.title).toBe('Global settings');
    // The window opens on its first tab; the language tab is the third.
    $testid('settings-tab-language')?.click();
    flushSync();
    const cards = $all('language-card-en').concat(['de', 'es', 'pt', 'fr', 'bv'].flatMap((c) => $all(`language-card-${c}`)));
    expect(cards.map((c) => c.textContent?.trim())).toEqual(['English', 'Deutsch', 'Español', 'Português', 'Français', 'Boarisch']);
    expect($testid('language-card-en')?.getAttribute('aria-checked')).toBe('true');

    $testid('language-card-fr')?.click();
    flushSync();
    expect(getLocale()).toBe('fr');
    expect($testid('language-card-fr')?.getAttribute('aria-checked')).toBe('true');
    expect($testid('language-card-en')?.getAttribute('aria-checked')).toBe('false');
    expect($testid('settings-tab-language')?.textContent?.trim()).not.toBe('Language');
    expect(document.title).not.toBe('Global settings');
    await waitFor(() => settings.locale === 'fr' || null);
    expect(b.calls.filter((c) => c.op === 'App.SetSetting')).toEqual([{ op: 'App.SetSetting', args: ['locale', 'fr'] }]);
  });

  it('a failed save keeps the choice and shows nothing', async () => {
    open(SettingsWindow as unknown as Component<Record<string, unknown>>, {
      ...settingsHandlers({}),
      'App.SetSetting': () => Promise.reject(appError('DB_001', 'read-only')),
    });
    await settle();
    $testid('settings-tab-language')?.click();
    flushSync();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    $testid('language-card-bv')?.click();
    await settle();
    expect(getLocale()).toBe('bv');
    expect(toasts.items).toEqual([]);
  });
});

describe('HostSettingsWindow', () => {
  it.each([
    ['a named host', { ...web }, 'web'],
    ['a host without a name', { ...web, name: ' ' }, 'web.example'],
    ['a host that is gone', null, 'Veyra Terminal'],
  ])('is titled after %s', async (_name, answer, title) => {
    open(HostSettingsWindow as unknown as Component<Record<string, unknown>>, { ...settingsHandlers({}), 'App.GetHost': () => answer }, {
      search: '?win=host-settings&host=3',
    });
    await settle();
    expect(document.title).toBe(title);
  });

  it('the new-connection window is titled "New Connection" and asks for no host', async () => {
    const b = open(HostSettingsWindow as unknown as Component<Record<string, unknown>>, settingsHandlers({}), {
      search: '?win=host-settings&new=1',
    });
    await settle();
    expect(document.title).toBe('New Connection');
    expect(b.ops()).not.toContain('App.GetHost');
    expect($testid('connection-editor')).not.toBeNull();
  });

  it('loads the groups, the host, the selectable keys and the live session at mount', async () => {
    const b = open(HostSettingsWindow as unknown as Component<Record<string, unknown>>, { ...settingsHandlers({}), 'App.GetHost': () => web }, {
      search: '?win=host-settings&host=3',
    });
    await settle();
    for (const op of ['App.GetGroups', 'App.GetSSHKeys', 'App.ScanSSHKeys']) expect(b.ops()).toContain(op);
    expect(b.calls.filter((c) => c.op === 'App.GetHost').map((c) => c.args)).toEqual([[3]]);
    expect(b.calls.filter((c) => c.op === 'App.GetSessionIDForHost').map((c) => c.args)).toEqual([[3]]);
    expect($testid<HTMLInputElement>('editor-host')?.value).toBe('web.example');
  });
});

describe('HostAreaWindow', () => {
  const area = (search: string, extra: Record<string, Handler>) =>
    open(HostAreaWindow as unknown as Component<Record<string, unknown>>, { ...settingsHandlers({}), 'App.GetHosts': () => [web], ...extra }, { search });

  it.each([
    ['no session', { ...web }, '', 'files-connect-first', 'Connect to a host first to browse files.'],
    ['no SFTP on the host', { ...web, cachedSftp: 'no' }, 'sess-1', 'files-no-sftp', null],
  ])('files with %s', async (_name, host, session, testid, text) => {
    area('?win=host-area&host=3&area=files', { 'App.GetHosts': () => [host], 'App.GetSessionIDForHost': () => session });
    const note = await waitFor(() => $testid(testid));
    if (text) expect(note.textContent?.trim()).toBe(text);
    expect(document.title).toBe('web · files');
  });

  it('asks for the session at mount and every 3000 ms for files, never for notes', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const files = area('?win=host-area&host=3', { 'App.GetSessionIDForHost': () => '' });
    await settle();
    const asked = () => files.calls.filter((c) => c.op === 'App.GetSessionIDForHost');
    expect(asked().map((c) => c.args)).toEqual([[3]]);
    vi.advanceTimersByTime(SESSION_POLL_MS * 2);
    expect(asked()).toHaveLength(3);
    void unmount(root as Record<string, unknown>);
    root = null;
    vi.advanceTimersByTime(SESSION_POLL_MS * 2);
    expect(asked()).toHaveLength(3);

    const notes = area('?win=host-area&host=3&area=notes', {});
    await settle();
    vi.advanceTimersByTime(SESSION_POLL_MS * 2);
    expect(notes.ops()).not.toContain('App.GetSessionIDForHost');
    expect(document.title).toBe('web · notes');
  });

  it('notes shows the host notes without a font-size slider and follows other windows', async () => {
    let stored = 'backup at 03:00';
    const b = area('?win=host-area&host=3&area=notes', { 'App.GetHostNotes': () => stored });
    const editor = await waitFor(() => $testid<HTMLTextAreaElement>('notes-editor'));
    await waitFor(() => editor.value === 'backup at 03:00' || null);
    expect(b.calls.filter((c) => c.op === 'App.GetHostNotes').map((c) => c.args)).toEqual([[3]]);
    expect($testid('notes-font-size')).toBeNull();
    stored = 'backup at 04:00';
    b.emit('notes:changed', 3);
    await waitFor(() => editor.value === 'backup at 04:00' || null);
  });

  it('a host list that cannot be read is reported', async () => {
    area('?win=host-area&host=3&area=notes', { 'App.GetHosts': () => Promise.reject(appError('DB_002', 'x')) });
    await waitFor(() => toasts.items.find((t) => t.code === 'DB_002'));
  });
});

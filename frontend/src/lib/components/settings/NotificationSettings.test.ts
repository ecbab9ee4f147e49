// @vitest-environment jsdom
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../../i18n';
import SettingsWindow from '../../../roots/SettingsWindow.svelte';
import { $testid, appError, fakeBridge, settingsHandlers, settle, waitFor, type FakeBridge, type Handler } from '../../../test-utils/fakeBridge';
import { setBridge } from '../../bridge/runtime';
import { NotificationService, type PageNotificationFacility } from '../../services/notificationService.svelte';
import NotificationSettings from './NotificationSettings.svelte';

let root: Record<string, unknown> | null = null;

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  setBridge(fakeBridge());
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

/** The section on a backend answering as given, with the page's notification facility (none by default). */
async function section(handlers: Record<string, Handler>, page?: PageNotificationFacility): Promise<{ b: FakeBridge; service: NotificationService }> {
  setLocale('en');
  const b = fakeBridge(handlers);
  setBridge(b);
  const service = new NotificationService({ page: () => page });
  await service.initNotifications();
  root = mount(NotificationSettings, { target: document.body, props: { service } });
  flushSync();
  return { b, service };
}

const checkbox = (id: string) => $testid<HTMLInputElement>(id)!;

function toggle(id: string): void {
  checkbox(id).click();
  flushSync();
}

const NO_BACKEND = () => Promise.reject(appError('SYS_000', 'no notification backend available'));

describe('the notification settings', () => {
  it('show the stored preferences; switching them stores "1"/"0", and switching on asks for permission', async () => {
    const settings = { desktop_notifications: '0', desktop_notifications_always: 'true' };
    const { b, service } = await section({ ...settingsHandlers(settings), 'App.RequestNotificationPermission': () => true });
    expect([checkbox('notifications-enabled').checked, checkbox('notifications-always').checked]).toEqual([false, true]);

    toggle('notifications-enabled');
    toggle('notifications-always');
    await settle();
    expect(settings).toEqual({ desktop_notifications: '1', desktop_notifications_always: '0' });
    expect(service.enabled).toBe(true);
    expect(b.ops().filter((op) => op === 'App.RequestNotificationPermission')).toHaveLength(1);
    expect($testid('notifications-hint')).toBeNull();
  });

  it('explain a page without notifications when the backend has none either', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await section({ ...settingsHandlers({}), 'App.RequestNotificationPermission': NO_BACKEND });
    toggle('notifications-enabled');
    await waitFor(() => $testid('notifications-hint'));
    expect($testid('notifications-hint')?.textContent).toBe(
      'Notifications are not available here: neither the system nor this page can show them.',
    );
  });

  it.each<[string, string, Record<string, Handler>, string, boolean]>([
    ['dispatched through the backend', '1', { 'App.RequestNotificationPermission': () => true }, '✓ Test notification sent.', true],
    ['notifications switched off', '0', {}, '⚠ Desktop notifications are switched off.', false],
    [
      'no backend and no page facility',
      '1',
      { 'App.RequestNotificationPermission': NO_BACKEND },
      '⚠ Notifications are not available here: neither the system nor this page can show them.',
      false,
    ],
  ])('the test: %s', async (_, enabled, handlers, outcome, sent) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { b } = await section({ ...settingsHandlers({ desktop_notifications: enabled }), ...handlers });
    $testid('notifications-test')!.click();
    await waitFor(() => $testid('notifications-test-outcome'));
    expect($testid('notifications-test-outcome')?.textContent?.trim()).toBe(outcome);
    expect(b.ops().indexOf('App.RequestNotificationPermission')).toBeGreaterThanOrEqual(0);
    const notified = b.calls.filter((c) => c.op === 'App.NotifyDesktop').map((c) => c.args);
    expect(notified).toEqual(sent ? [['Veyra Terminal', 'Test notification — OS plumbing works.', 'korvane:test-notification', 0, '']] : []);
  });

  it('the test goes through the page when the backend cannot show notifications', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const shown: Array<[string, NotificationOptions | undefined]> = [];
    const page = class {
      static permission: NotificationPermission = 'granted';
      static requestPermission = () => Promise.resolve<NotificationPermission>('granted');
      onclick = null;
      constructor(title: string, options?: NotificationOptions) {
        shown.push([title, options]);
      }
      close() {}
    } as unknown as PageNotificationFacility;
    await section({ ...settingsHandlers({ desktop_notifications: '1' }), 'App.RequestNotificationPermission': NO_BACKEND }, page);
    $testid('notifications-test')!.click();
    await waitFor(() => $testid('notifications-test-outcome'));
    expect($testid('notifications-test-outcome')?.getAttribute('data-outcome')).toBe('shown');
    expect(shown.map(([title, options]) => [title, options?.tag])).toEqual([['Veyra Terminal', 'korvane:test-notification']]);
  });
});

describe('the settings window', () => {
  it('lists a Terminal tab holding the notification settings', async () => {
    setLocale('en');
    setBridge(fakeBridge(settingsHandlers({})));
    root = mount(SettingsWindow as unknown as Component<Record<string, unknown>>, { target: document.body, props: {} });
    await settle();
    expect($testid('notification-settings')).toBeNull();
    $testid('settings-tab-terminal')!.click();
    flushSync();
    expect($testid('settings-tab-terminal')?.getAttribute('aria-selected')).toBe('true');
    expect($testid('notification-settings')).not.toBeNull();
  });
});

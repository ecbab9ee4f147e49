import { describe, expect, it, vi } from 'vitest';
import {
  NOTIFICATION_ICON,
  NotificationService,
  type NotificationBackend,
  type NotifyResult,
  type PageNotificationFacility,
} from './notificationService.svelte';

const NO_BACKEND = new Error('no notification backend available');

interface BackendLog {
  backend: NotificationBackend;
  sent: unknown[][];
  asked: number;
  stored: Array<[string, string]>;
  settings: Record<string, string>;
}

/** The backend's notification operations and settings, answering as told. */
function backendOf(options: { notify?: 'ok' | 'fail'; permission?: boolean | 'fail'; settings?: Record<string, string | Error> } = {}): BackendLog {
  const log: BackendLog = { backend: null as unknown as NotificationBackend, sent: [], asked: 0, stored: [], settings: {} };
  const settings = options.settings ?? {};
  log.backend = {
    notifyDesktop: (...args) => {
      log.sent.push(args);
      return options.notify === 'fail' ? Promise.reject(NO_BACKEND) : Promise.resolve();
    },
    requestPermission: () => {
      log.asked++;
      return options.permission === 'fail' ? Promise.reject(NO_BACKEND) : Promise.resolve(options.permission ?? true);
    },
    getSetting: (key) => {
      const v = settings[key] ?? log.settings[key] ?? '';
      return v instanceof Error ? Promise.reject(v) : Promise.resolve(v);
    },
    setSetting: (key, value) => {
      log.stored.push([key, value]);
      log.settings[key] = value;
      return Promise.resolve();
    },
  };
  return log;
}

interface PageLog {
  page: PageNotificationFacility;
  shown: Array<{ title: string; options: NotificationOptions | undefined; onclick: (() => void) | null; closed: boolean }>;
  asked: () => number;
}

/** The page's Notification facility with a permission state; it may refuse to show anything. */
function pageOf(permission: NotificationPermission, options: { answer?: NotificationPermission; throws?: boolean } = {}): PageLog {
  const shown: PageLog['shown'] = [];
  let asked = 0;
  class PageNotification {
    static permission = permission;
    static requestPermission(): Promise<NotificationPermission> {
      asked++;
      if (options.answer) PageNotification.permission = options.answer;
      return Promise.resolve(PageNotification.permission);
    }
    readonly #entry: PageLog['shown'][number];
    constructor(title: string, opts?: NotificationOptions) {
      if (options.throws) throw new TypeError('Illegal constructor');
      this.#entry = { title, options: opts, onclick: null, closed: false };
      shown.push(this.#entry);
    }
    set onclick(fn: (() => void) | null) {
      this.#entry.onclick = fn;
    }
    get onclick(): null {
      return null;
    }
    close(): void {
      this.#entry.closed = true;
    }
  }
  return { page: PageNotification as unknown as PageNotificationFacility, shown, asked: () => asked };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

async function enabledService(backend: BackendLog, page?: PageLog, focusWindow = vi.fn()): Promise<NotificationService> {
  const service = new NotificationService({ backend: backend.backend, page: () => page?.page, focusWindow });
  await service.setNotificationsEnabled(true);
  return service;
}

describe('notify', () => {
  it('answers "disabled" and sends nothing while the preference is off', () => {
    const backend = backendOf();
    const page = pageOf('granted');
    const service = new NotificationService({ backend: backend.backend, page: () => page.page });
    expect(service.notify({ title: 'Build', body: 'done' })).toBe('disabled');
    expect(backend.sent).toEqual([]);
    expect(page.shown).toEqual([]);
  });

  it('hands the notification to the backend without waiting while the native path works', async () => {
    const backend = backendOf();
    const page = pageOf('granted');
    const service = await enabledService(backend, page);
    expect(service.notify({ title: 'CI', body: 'green', tag: 'korvane:3:t1', hostId: 3, tabId: 't1' })).toBe('shown');
    expect(service.notify({ title: 'Only a title' })).toBe('shown');
    await flush();
    expect(backend.sent).toEqual([
      ['CI', 'green', 'korvane:3:t1', 3, 't1'],
      ['Only a title', '', '', 0, ''],
    ]);
    expect(page.shown).toEqual([]);
    expect(service.nativeAvailable).toBe(true);
  });

  it('after the native call fails once, that notification and every later one go through the page', async () => {
    const backend = backendOf({ notify: 'fail' });
    const page = pageOf('granted');
    const service = await enabledService(backend, page);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(service.notify({ title: 'first', body: 'a', tag: 'korvane:1:x', hostId: 1, tabId: 'x' })).toBe('shown');
    await flush();
    expect(service.nativeAvailable).toBe(false);
    expect(service.notify({ title: 'second', body: 'b' })).toBe('shown');
    expect(backend.sent.map((args) => args[0])).toEqual(['first']);
    expect(page.shown.map((n) => [n.title, n.options])).toEqual([
      ['first', { body: 'a', tag: 'korvane:1:x', icon: NOTIFICATION_ICON, silent: false }],
      ['second', { body: 'b', icon: NOTIFICATION_ICON, silent: false }],
    ]);
    vi.restoreAllMocks();
  });

  // The native path is gone (its permission call failed); the page decides.
  it.each<[string, PageLog | undefined, NotifyResult]>([
    ['no notification facility', undefined, 'unsupported'],
    ['permission undecided', pageOf('default'), 'no-permission'],
    ['permission denied', pageOf('denied'), 'no-permission'],
    ['showing throws', pageOf('granted', { throws: true }), 'error'],
    ['permission granted', pageOf('granted'), 'shown'],
  ])('on the page: %s → %s', async (_, page, expected) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const backend = backendOf({ permission: 'fail' });
    const service = await enabledService(backend, page);
    await service.requestNotificationPermission();
    expect(service.notify({ title: 't', body: 'b' })).toBe(expected);
    expect(backend.sent).toEqual([]);
    vi.restoreAllMocks();
  });

  it('a click on the page notification focuses the window, runs the click action and closes it', async () => {
    const backend = backendOf({ notify: 'fail' });
    const page = pageOf('granted');
    const focusWindow = vi.fn();
    const onClick = vi.fn();
    const service = await enabledService(backend, page, focusWindow);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    service.notify({ title: 'done', onClick });
    await flush();
    const [shown] = page.shown;
    expect(shown?.closed).toBe(false);
    shown?.onclick?.();
    expect(focusWindow).toHaveBeenCalledTimes(1);
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(shown?.closed).toBe(true);
    vi.restoreAllMocks();
  });
});

describe('requestNotificationPermission', () => {
  it('asks the backend and the undecided page once per window; later calls only report', async () => {
    const backend = backendOf({ permission: false });
    const page = pageOf('default', { answer: 'denied' });
    const service = new NotificationService({ backend: backend.backend, page: () => page.page });
    const [first, concurrent] = await Promise.all([service.requestNotificationPermission(), service.requestNotificationPermission()]);
    expect([first, concurrent]).toEqual(['denied', 'denied']);
    expect(await service.requestNotificationPermission()).toBe('denied');
    expect([backend.asked, page.asked()]).toEqual([1, 1]);
  });

  it.each<[string, boolean | 'fail', PageLog | undefined, string, boolean]>([
    ['the backend says yes, whatever the page says', true, pageOf('denied'), 'granted', true],
    ['the backend says no: the page decides', false, pageOf('granted'), 'granted', true],
    ['the backend says no and the page has no facility', false, undefined, 'unsupported', true],
    ['the backend has no service: the page decides, the native path is off', 'fail', pageOf('default', { answer: 'granted' }), 'granted', false],
  ])('%s', async (_, answer, page, expected, native) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const backend = backendOf({ permission: answer });
    const service = new NotificationService({ backend: backend.backend, page: () => page?.page });
    expect(await service.requestNotificationPermission()).toBe(expected);
    expect(await service.requestNotificationPermission()).toBe(expected);
    expect(service.nativeAvailable).toBe(native);
    vi.restoreAllMocks();
  });

  it('does not ask a page that has decided already', async () => {
    const page = pageOf('denied');
    const service = new NotificationService({ backend: backendOf().backend, page: () => page.page });
    await service.requestNotificationPermission();
    expect(page.asked()).toBe(0);
    expect(service.notificationPermission()).toBe('denied');
  });
});

describe('preferences', () => {
  it.each<[string, string | Error, boolean]>([
    ['"1"', '1', true],
    ['"true"', 'true', true],
    ['"0"', '0', false],
    ['unset', '', false],
    ['"yes"', 'yes', false],
    ['a failed read', new Error('DB_001'), false],
  ])('a stored %s reads as %s', async (_, value, on) => {
    const backend = backendOf({ settings: { desktop_notifications: value, desktop_notifications_always: value } });
    const service = new NotificationService({ backend: backend.backend });
    await service.initNotifications();
    expect([service.enabled, service.alwaysShow]).toEqual([on, on]);
  });

  it('reads once per window; setters change memory first and store "1" or "0", failures ignored', async () => {
    const backend = backendOf({ settings: {} });
    const read = vi.spyOn(backend.backend, 'getSetting');
    const service = new NotificationService({ backend: backend.backend });
    await Promise.all([service.initNotifications(), service.initNotifications()]);
    await service.initNotifications();
    expect(read).toHaveBeenCalledTimes(2);

    const stored = service.setNotificationsEnabled(true);
    expect(service.enabled).toBe(true);
    await stored;
    await service.setNotificationsAlwaysShow(true);
    await service.setNotificationsAlwaysShow(false);
    expect(backend.stored).toEqual([
      ['desktop_notifications', '1'],
      ['desktop_notifications_always', '1'],
      ['desktop_notifications_always', '0'],
    ]);

    vi.spyOn(backend.backend, 'setSetting').mockRejectedValue(new Error('DB_001'));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await expect(service.setNotificationsEnabled(false)).resolves.toBeUndefined();
    expect(service.enabled).toBe(false);
    vi.restoreAllMocks();
  });

  it('"settings:changed" naming either key reads both again; other keys do nothing', async () => {
    const backend = backendOf({ settings: {} });
    const service = new NotificationService({ backend: backend.backend });
    await service.initNotifications();
    backend.settings['desktop_notifications'] = '1';
    backend.settings['desktop_notifications_always'] = 'true';
    service.settingChanged('locale');
    await flush();
    expect(service.enabled).toBe(false);
    service.settingChanged('desktop_notifications_always');
    await flush();
    expect([service.enabled, service.alwaysShow]).toEqual([true, true]);
  });

  it('a read that started before a change does not undo it', async () => {
    const pending: Array<(v: string) => void> = [];
    const backend = backendOf();
    backend.backend.getSetting = () => new Promise((r) => pending.push(r));
    const service = new NotificationService({ backend: backend.backend });
    const reading = service.reloadNotificationSettings();
    await service.setNotificationsEnabled(true);
    for (const release of pending) release('0');
    await reading;
    expect(service.enabled).toBe(true);
  });
});

// Desktop notifications of one window: the user's two preferences, the
// permission question, and the way a notification reaches the desktop.
//
// The native path (the backend hands the notification to the system's
// notification service, under the program's own name, and a click brings
// the tab forward through "notification:activated") is used until it fails
// once in this window; from then on the page's own Notification facility
// shows them, and its click runs the request's own action.

import { App } from '../bridge/generated';

export const NOTIFICATIONS_SETTING = 'desktop_notifications';
export const NOTIFICATIONS_ALWAYS_SETTING = 'desktop_notifications_always';

/** What became of one notify request. */
export type NotifyResult = 'shown' | 'disabled' | 'unsupported' | 'no-permission' | 'error';

/** The page's permission state, or "unsupported" when the page has no notification facility. */
export type NotificationPermissionState = NotificationPermission | 'unsupported';

export interface NotifyRequest {
  title: string;
  body?: string;
  /** A later notification with the same tag replaces the earlier one. */
  tag?: string;
  hostId?: number;
  tabId?: string;
  /** What a click on the page's notification does (the native one answers with an event). */
  onClick?: () => void;
}

/** The backend operations the service uses. */
export interface NotificationBackend {
  notifyDesktop(title: string, body: string, tag: string, hostId: number, tabId: string): Promise<void>;
  requestPermission(): Promise<boolean>;
  getSetting(key: string): Promise<string>;
  setSetting(key: string, value: string): Promise<void>;
}

/** The part of the page's Notification constructor the service uses. */
export interface PageNotificationFacility {
  readonly permission: NotificationPermission;
  requestPermission(): Promise<NotificationPermission>;
  new (title: string, options?: NotificationOptions): { onclick: ((this: Notification, ev: Event) => unknown) | null; close(): void };
}

export interface NotificationServiceOptions {
  backend?: NotificationBackend;
  /** The page's facility; undefined where the page has none. */
  page?: () => PageNotificationFacility | undefined;
  /** Brings this window to the front. */
  focusWindow?: () => void;
}

/** The picture the page's notifications carry. */
export const NOTIFICATION_ICON = '/icon.png';

const appBackend: NotificationBackend = {
  notifyDesktop: (title, body, tag, hostId, tabId) => App.NotifyDesktop(title, body, tag, hostId, tabId),
  requestPermission: () => App.RequestNotificationPermission(),
  getSetting: (key) => App.GetSetting(key),
  setSetting: (key, value) => App.SetSetting(key, value),
};

const pageFacility = (): PageNotificationFacility | undefined =>
  typeof Notification === 'undefined' ? undefined : (Notification as unknown as PageNotificationFacility);

/** A stored preference: on when "1" or "true". */
export function preferenceOn(value: unknown): boolean {
  return value === '1' || value === 'true';
}

export class NotificationService {
  /** "desktop_notifications": notifications are wanted at all. */
  enabled = $state(false);
  /** "desktop_notifications_always": also when the source tab is in view. */
  alwaysShow = $state(false);

  readonly #backend: NotificationBackend;
  readonly #page: () => PageNotificationFacility | undefined;
  readonly #focusWindow: () => void;
  #init: Promise<void> | null = null;
  /** Bumped by every setter, so a read that started before a change cannot undo it. */
  #writes = 0;
  /** The backend's notification service has not failed in this window. */
  #nativeAvailable = true;
  /** The backend said yes to the permission question. */
  #nativeGranted = false;
  #prompted = false;
  #asking: Promise<NotificationPermissionState> | null = null;

  constructor(options: NotificationServiceOptions = {}) {
    this.#backend = options.backend ?? appBackend;
    this.#page = options.page ?? pageFacility;
    this.#focusWindow = options.focusWindow ?? (() => window.focus());
  }

  /** Whether notifications still go through the backend in this window. */
  get nativeAvailable(): boolean {
    return this.#nativeAvailable;
  }

  /** Reads both preferences, once per window; later calls share the first read. */
  initNotifications(): Promise<void> {
    this.#init ??= this.reloadNotificationSettings();
    return this.#init;
  }

  /** Reads both preferences again; a failed read counts as off. */
  async reloadNotificationSettings(): Promise<void> {
    const writes = this.#writes;
    const [enabled, always] = await Promise.allSettled([
      this.#backend.getSetting(NOTIFICATIONS_SETTING),
      this.#backend.getSetting(NOTIFICATIONS_ALWAYS_SETTING),
    ]);
    if (writes !== this.#writes) return;
    this.enabled = enabled.status === 'fulfilled' && preferenceOn(enabled.value);
    this.alwaysShow = always.status === 'fulfilled' && preferenceOn(always.value);
  }

  /** The handler of "settings:changed": a change of either preference is read again. */
  settingChanged(key: unknown): void {
    if (key === NOTIFICATIONS_SETTING || key === NOTIFICATIONS_ALWAYS_SETTING) {
      void this.reloadNotificationSettings();
    }
  }

  setNotificationsEnabled(on: boolean): Promise<void> {
    this.enabled = on;
    return this.#store(NOTIFICATIONS_SETTING, on);
  }

  setNotificationsAlwaysShow(on: boolean): Promise<void> {
    this.alwaysShow = on;
    return this.#store(NOTIFICATIONS_ALWAYS_SETTING, on);
  }

  async #store(key: string, on: boolean): Promise<void> {
    this.#writes++;
    try {
      await this.#backend.setSetting(key, on ? '1' : '0');
    } catch (e) {
      console.warn(`saving ${key} failed`, e);
    }
  }

  /** The page's own permission state, or "unsupported" without a notification facility. */
  notificationPermission(): NotificationPermissionState {
    return this.#page()?.permission ?? 'unsupported';
  }

  /**
   * Asks for permission at most once in this window's life: the backend
   * first (a failure there means the native path is unavailable), then the
   * page when its permission is still undecided. "granted" when the backend
   * said yes, else the page's state. Later calls only report that state; a
   * call while the question is open waits for its answer.
   */
  requestNotificationPermission(): Promise<NotificationPermissionState> {
    if (this.#asking) return this.#asking;
    if (this.#prompted) return Promise.resolve(this.#permissionNow());
    this.#prompted = true;
    this.#asking = this.#ask().finally(() => (this.#asking = null));
    return this.#asking;
  }

  async #ask(): Promise<NotificationPermissionState> {
    try {
      this.#nativeGranted = (await this.#backend.requestPermission()) === true;
    } catch (e) {
      console.warn('the desktop notification service is not available', e);
      this.#nativeAvailable = false;
    }
    const page = this.#page();
    if (page && page.permission === 'default') {
      try {
        await page.requestPermission();
      } catch (e) {
        console.warn('asking the page for notification permission failed', e);
      }
    }
    return this.#permissionNow();
  }

  #permissionNow(): NotificationPermissionState {
    return this.#nativeGranted && this.#nativeAvailable ? 'granted' : this.notificationPermission();
  }

  /**
   * Raises one notification. Off → "disabled". While the native path works
   * the request goes to the backend without waiting and counts as shown; if
   * that call fails, this and every later notification of the window go
   * through the page's facility instead.
   */
  notify(request: NotifyRequest): NotifyResult {
    if (!this.enabled) return 'disabled';
    if (!this.#nativeAvailable) return this.#showOnPage(request);
    const { title, body = '', tag = '', hostId = 0, tabId = '' } = request;
    this.#backend.notifyDesktop(title, body, tag, hostId, tabId).catch((e: unknown) => {
      if (this.#nativeAvailable) console.warn('desktop notifications fall back to the page', e);
      this.#nativeAvailable = false;
      this.#showOnPage(request);
    });
    return 'shown';
  }

  #showOnPage(request: NotifyRequest): NotifyResult {
    const page = this.#page();
    if (!page) return 'unsupported';
    if (page.permission !== 'granted') return 'no-permission';
    try {
      const shown = new page(request.title, {
        body: request.body ?? '',
        ...(request.tag ? { tag: request.tag } : {}),
        icon: NOTIFICATION_ICON,
        silent: false,
      });
      shown.onclick = () => {
        this.#focusWindow();
        request.onClick?.();
        shown.close();
      };
      return 'shown';
    } catch (e) {
      console.warn('showing a notification failed', e);
      return 'error';
    }
  }
}

/** This window's notification service. */
export const notificationService = new NotificationService();

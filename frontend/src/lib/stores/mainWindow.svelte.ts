// The main window's frame state and its start sequence: appearance,
// language, the lock screen, the update notice, the host lists and the quit
// flow.

import { LOCALE_SETTING, applyLocaleSetting } from '../../i18n';
import { THEME_SETTING, applyThemePreference, isThemePreference, nextThemePreference, type ThemePreference } from '../appearance';
import { CLIENT_CLOSED, DISCONNECTED } from '../bridge/client';
import { App } from '../bridge/generated';
import { bridge, closeBridge } from '../bridge/runtime';
import { parseBridgeError, reportError } from '../errors';
import { notificationService } from '../services/notificationService.svelte';
import { parseActivation, showNotifiedTab } from '../services/notifiedTab';
import { checkWhatsNew } from '../services/whatsNewService';
import { isDesktop } from '../shell';
import { appKeyStore, type AppKeyStore } from './appKeyStore.svelte';
import { HostListStore } from './hostListStore.svelte';
import { themeStore } from './themeStore.svelte';
import { toasts } from './toastStore.svelte';

/** Whether a failed call failed because the backend went away. */
function backendGone(error: unknown): boolean {
  const { message } = parseBridgeError(error);
  return message === DISCONNECTED || message === CLIENT_CLOSED;
}

function ignore(what: string): (e: unknown) => void {
  return (e) => console.warn(`${what} failed`, e);
}

export class MainWindow {
  /** The backend's version; null until known. */
  version = $state<string | null>(null);
  themePreference = $state<ThemePreference>('auto');
  /** The lock screen is up. */
  locked = $state(false);
  /** The version the update notice announces; null when none is shown. */
  whatsNew = $state<string | null>(null);
  /** The first-run key offer is up. */
  keyOffer = $state(false);
  /** The quit dialog, with the number of active sessions; null when closed. */
  quitRequest = $state<{ sessions: number } | null>(null);
  /** The program has ended (browser mode): the page only says so. */
  ended = $state(false);
  /** The host workspaces are shown without colour (not stored). */
  grayscale = $state(false);
  /** Opens a host's workspace (set by the view that holds the workspaces). */
  openHost: ((id: number) => void) | null = null;

  readonly lists: HostListStore;
  readonly appKey: AppKeyStore;
  /** Runs after the user confirmed quitting, before the application is asked to end. */
  beforeQuit: () => Promise<unknown> = () => Promise.resolve();
  readonly #offs: Array<() => void> = [];
  #stopped = false;
  #unlocked: () => void = () => undefined;

  constructor(lists: HostListStore = new HostListStore(), appKey: AppKeyStore = appKeyStore) {
    this.lists = lists;
    this.appKey = appKey;
  }

  /** Runs the start sequence; resolves when the frame is ready (after unlocking, if locked). */
  async start(): Promise<void> {
    // 1. Listeners that live as long as the window.
    const b = bridge();
    this.#offs.push(
      b.on('hosts:changed', () => void this.lists.load()),
      // A host made in the new-connection window: reload, then open it.
      b.on('host:created', (id) => void this.#hostCreated(id)),
      b.on('host:connected', (data) => this.lists.stampConnected(data)),
      b.on('settings:changed', (key) => {
        themeStore.settingChanged(key);
        notificationService.settingChanged(key);
      }),
      b.on('close:request', (count) => this.askToQuit(count)),
    );
    // "host:open", "tunnels:changed", "tunnels:restored",
    // "files:dropped", "sftp:upload:progress", "host:disconnect",
    // "workspace:apply" and "workspace:save" are taken up by the views that
    // handle them (sidebar, workspaces, tunnels, uploads).

    // 2. What the frame needs before anything is shown.
    const [theme, locale, hasMaster, version] = await Promise.allSettled([
      App.GetSetting(THEME_SETTING),
      App.GetSetting(LOCALE_SETTING),
      App.HasMasterPassword(),
      App.GetVersion(),
      themeStore.load(),
    ]);
    if (this.#stopped) return;
    if (version.status === 'fulfilled') this.version = version.value;
    else reportError(version.reason);
    if (theme.status === 'fulfilled' && locale.status === 'fulfilled' && hasMaster.status === 'fulfilled' && version.status === 'fulfilled') {
      if (isThemePreference(theme.value)) this.#showTheme(theme.value);
      applyLocaleSetting(locale.value);
    } else {
      applyLocaleSetting(null);
    }
    // Without an answer the lock stays up: with no master password set, any
    // input unlocks it.
    if (hasMaster.status !== 'fulfilled' || hasMaster.value) {
      this.locked = true;
      await new Promise<void>((resolve) => (this.#unlocked = resolve));
      if (this.#stopped) return;
      // The terminal settings were refused while locked.
      void themeStore.load().catch(ignore('loading the terminal settings'));
    }
    // The backend answers little else until the lock is gone, so the rest of
    // the start waits for it.
    if (this.version) {
      const running = this.version;
      void checkWhatsNew(running, { get: (k) => App.GetSetting(k), set: (k, v) => App.SetSetting(k, v) }).then((announce) => {
        if (announce) this.whatsNew = running;
      });
    }
    void this.#reportStartupProblem();
    void notificationService.initNotifications();

    // 3. Hosts, groups and keys.
    await this.lists.load();
    if (this.#stopped) return;
    // 4. Without an application key, offer to make one (an unanswered question offers nothing).
    const key = await this.appKey.refresh();
    if (this.#stopped) return;
    if (key && !key.exists) this.keyOffer = true;
    // 5. A click on a desktop notification brings its tab forward.
    this.#offs.push(
      b.on('notification:activated', (data) => {
        const target = parseActivation(data);
        if (target) showNotifiedTab(target.tabId);
      }),
    );
    // 6. The connection flow starts with the sidebar's connections.
    // 7. Auto-connect needs the connection flow.
  }

  async #hostCreated(id: unknown): Promise<void> {
    await this.lists.load();
    if (this.#stopped || typeof id !== 'number' || !this.lists.host(id)) return;
    this.openHost?.(id);
  }

  /** Ends the window's listeners and what is left of the start sequence. */
  stop(): void {
    this.#stopped = true;
    for (const off of this.#offs.splice(0)) off();
  }

  /** The lock screen accepted the password. */
  unlock(): void {
    this.locked = false;
    this.#unlocked();
  }

  async #reportStartupProblem(): Promise<void> {
    try {
      const problem = await App.GetStartupProblem();
      if (problem?.kind === 'store-recovered') toasts.show({ code: 'DB_003', message: problem.path }, true);
    } catch (e) {
      console.warn('asking for start-up problems failed', e);
    }
  }

  #showTheme(pref: ThemePreference): void {
    this.themePreference = pref;
    applyThemePreference(pref);
  }

  /** The title-bar button: auto → light → dark → auto, stored and shown, then the window colours follow. */
  async cycleTheme(): Promise<void> {
    const next = nextThemePreference(this.themePreference);
    this.#showTheme(next);
    await App.SetSetting(THEME_SETTING, next).catch(ignore('saving the appearance'));
    await App.ApplyWindowChrome().catch(ignore('repainting the windows'));
  }

  toggleGrayscale(): void {
    this.grayscale = !this.grayscale;
  }

  /** "close:request": the window is being closed; ask first. */
  askToQuit(sessions: unknown): void {
    if (this.ended) return;
    const n = typeof sessions === 'number' ? sessions : Number(sessions);
    this.quitRequest = { sessions: Number.isFinite(n) && n > 0 ? Math.trunc(n) : 0 };
  }

  /** The browser-mode Quit button: the backend answers with "close:request". */
  async requestQuit(): Promise<void> {
    try {
      await App.RequestQuit();
    } catch (e) {
      reportError(e);
    }
  }

  cancelQuit(): void {
    this.quitRequest = null;
    App.CancelClose().catch(ignore('cancelling the quit'));
  }

  async confirmQuit(): Promise<void> {
    this.quitRequest = null;
    // Each open host's last-session layout is saved first; a failed save does not hold the quit.
    await this.beforeQuit().catch(ignore('saving the layouts'));
    try {
      await App.ConfirmClose();
    } catch (e) {
      // The backend may end before it answers.
      if (!backendGone(e)) {
        reportError(e);
        return;
      }
    }
    if (!isDesktop()) {
      this.ended = true;
      this.stop();
      closeBridge();
    }
  }
}

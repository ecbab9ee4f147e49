// What every satellite window does when its root mounts: take the stored
// language (else the system's), the terminal settings, the notification
// preferences and the appearance, follow changes of those settings, and in
// browser mode close itself when the backend asks.

import { LOCALE_SETTING, applyLocaleSetting } from '../i18n';
import { THEME_SETTING, applyThemePreference, isThemePreference } from './appearance';
import { App } from './bridge/generated';
import { bridge } from './bridge/runtime';
import { notificationService } from './services/notificationService.svelte';
import { closeWhenAsked } from './services/windowService';
import { themeStore } from './stores/themeStore.svelte';

export interface SatelliteStart {
  /** Settles once language, terminal settings and appearance are applied. */
  ready: Promise<void>;
  /** Removes the window's listeners. */
  stop: () => void;
}

export function startSatellite(): SatelliteStart {
  const offs = [
    closeWhenAsked(),
    bridge().on('settings:changed', (key) => {
      themeStore.settingChanged(key);
      notificationService.settingChanged(key);
    }),
  ];
  const ready = (async () => {
    const [locale, theme] = await Promise.allSettled([
      App.GetSetting(LOCALE_SETTING),
      App.GetSetting(THEME_SETTING),
      themeStore.load(),
      notificationService.initNotifications(),
    ]);
    applyLocaleSetting(locale.status === 'fulfilled' ? locale.value : null);
    if (theme.status === 'fulfilled' && isThemePreference(theme.value)) applyThemePreference(theme.value);
  })();
  return { ready, stop: () => offs.forEach((off) => off()) };
}

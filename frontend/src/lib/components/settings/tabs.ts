// The tabs of the settings window, in the order it lists them.

export const SETTINGS_TABS = [
  { id: 'security', labelKey: 'settings.security' },
  { id: 'themes', labelKey: 'settings.themes' },
  { id: 'language', labelKey: 'settings.language' },
  { id: 'terminal', labelKey: 'settings.terminal' },
  { id: 'sftp', labelKey: 'settings.sftp' },
  { id: 'sshkey', labelKey: 'appkey.settingsTitle' },
  { id: 'hosts', labelKey: 'hostshare.tab' },
  { id: 'connlog', labelKey: 'connlog.tab' },
  { id: 'about', labelKey: 'settings.about' },
] as const;

export type SettingsTabId = (typeof SETTINGS_TABS)[number]['id'];

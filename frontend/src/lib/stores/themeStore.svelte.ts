// Terminal settings shared by every window: the global colour schemes for the
// dark and the light appearance, the schemes offered in the pickers, font
// size, per-host terminal cap, host order and the terminal behaviour flags.
// They live in the backend's settings; each window keeps its own copy and
// reloads it when another window changes one of them.

import { effectiveAppearance, type Appearance } from '../appearance';
import { App } from '../bridge/generated';
import { DEFAULT_ENABLED_SCHEMES, VEYRA_DARK, VEYRA_LIGHT, isLightScheme } from '../themes/schemes';

export type TerminalBehavior = 'menu' | 'copyPaste' | 'linuxStyle' | 'paste';
export const TERMINAL_BEHAVIORS: readonly TerminalBehavior[] = ['menu', 'copyPaste', 'linuxStyle', 'paste'];

export type HostSort = 'manual' | 'lastUsed' | 'name' | 'created';
export const HOST_SORTS: readonly HostSort[] = ['manual', 'lastUsed', 'name', 'created'];

/** Font sizes the pickers offer. */
export const FONT_SIZES: readonly number[] = [10, 11, 12, 13, 14, 15, 16, 18, 20];

/** The settings read by `load`, in the order they are read. */
export const THEME_SETTING_KEYS = [
  'theme_default_dark',
  'theme_default_light',
  'theme_default',
  'theme_enabled',
  'font_size_default',
  'max_terminals_default',
  'host_sort',
  'terminal_behavior',
  'show_mux_badge',
  'pq_indicator',
  'tmux_mouse',
  'link_ctrl_click',
  'extended_keys',
  'paste_warn_multiline',
] as const;

export type ThemeSettingKey = (typeof THEME_SETTING_KEYS)[number];

export interface ThemeSettings {
  darkTheme: string;
  lightTheme: string;
  enabledThemes: string[];
  fontSize: number;
  maxTerminals: number;
  hostSort: HostSort;
  terminalBehavior: TerminalBehavior;
  showMuxBadge: boolean;
  pqIndicator: boolean;
  tmuxMouse: boolean;
  linkCtrlClick: boolean;
  extendedKeys: boolean;
  pasteWarnMultiline: boolean;
}

export function defaultThemeSettings(): ThemeSettings {
  return {
    darkTheme: VEYRA_DARK,
    lightTheme: VEYRA_LIGHT,
    enabledThemes: [...DEFAULT_ENABLED_SCHEMES],
    fontSize: 14,
    maxTerminals: 0,
    hostSort: 'manual',
    terminalBehavior: 'menu',
    showMuxBadge: false,
    pqIndicator: true,
    tmuxMouse: false,
    linkCtrlClick: true,
    extendedKeys: true,
    pasteWarnMultiline: true,
  };
}

/** The stored values; a key whose read failed is absent. */
export type StoredThemeSettings = Partial<Record<ThemeSettingKey, string>>;

/**
 * The global schemes after adopting the older single "theme_default": it
 * fills the light slot when it names a light scheme, else the dark slot, and
 * only a slot that is unset.
 */
export function adoptLegacyTheme(
  dark: string,
  light: string,
  legacy: string,
  isLight: (name: string) => boolean = isLightScheme,
): { dark: string; light: string } {
  const result = { dark, light };
  if (legacy === '') return result;
  if (isLight(legacy)) {
    if (result.light === '') result.light = legacy;
  } else if (result.dark === '') {
    result.dark = legacy;
  }
  return result;
}

function parseNames(text: string): string[] | null {
  try {
    const parsed: unknown = JSON.parse(text);
    if (!Array.isArray(parsed)) return null;
    const names = parsed.filter((x): x is string => typeof x === 'string' && x !== '');
    return names.length > 0 ? names : null;
  } catch {
    return null;
  }
}

function parseNumber(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

/**
 * Settings from stored values. An unset value (empty text) gives the default;
 * a value whose read failed keeps what `current` holds.
 */
export function themeSettingsFrom(stored: StoredThemeSettings, current: ThemeSettings = defaultThemeSettings()): ThemeSettings {
  const next: ThemeSettings = { ...current, enabledThemes: [...current.enabledThemes] };
  const defaults = defaultThemeSettings();
  const read = (key: ThemeSettingKey, apply: (value: string) => void) => {
    const value = stored[key];
    if (value !== undefined) apply(value);
  };

  // A slot whose read failed keeps its (never empty) current scheme, so the
  // older setting is only ever adopted into a slot known to be unset.
  const slots = adoptLegacyTheme(
    stored.theme_default_dark ?? current.darkTheme,
    stored.theme_default_light ?? current.lightTheme,
    stored.theme_default ?? '',
  );
  next.darkTheme = slots.dark || defaults.darkTheme;
  next.lightTheme = slots.light || defaults.lightTheme;

  read('theme_enabled', (v) => (next.enabledThemes = parseNames(v) ?? defaults.enabledThemes));
  read('font_size_default', (v) => {
    const n = parseNumber(v);
    next.fontSize = n !== null && n > 0 ? n : defaults.fontSize;
  });
  read('max_terminals_default', (v) => (next.maxTerminals = maxTerminalsValue(parseNumber(v) ?? 0)));
  read('host_sort', (v) => (next.hostSort = (HOST_SORTS as readonly string[]).includes(v) ? (v as HostSort) : defaults.hostSort));
  read('terminal_behavior', (v) => {
    next.terminalBehavior = (TERMINAL_BEHAVIORS as readonly string[]).includes(v) ? (v as TerminalBehavior) : defaults.terminalBehavior;
  });
  // Off unless "1" / on unless "0"; assigned both ways on every load.
  read('show_mux_badge', (v) => (next.showMuxBadge = v === '1'));
  read('pq_indicator', (v) => (next.pqIndicator = v !== '0'));
  read('tmux_mouse', (v) => (next.tmuxMouse = v === '1'));
  read('link_ctrl_click', (v) => (next.linkCtrlClick = v !== '0'));
  read('extended_keys', (v) => (next.extendedKeys = v !== '0'));
  read('paste_warn_multiline', (v) => (next.pasteWarnMultiline = v !== '0'));
  return next;
}

/** The stored form of a terminal cap: 0 for anything not finite and positive, else the integer part. */
export function maxTerminalsValue(n: number): number {
  return Number.isFinite(n) && n > 0 ? Math.trunc(n) : 0;
}

/** What a host record says about its schemes. */
export interface HostSchemes {
  theme?: string;
  themeLight?: string;
}

/**
 * The scheme a terminal tab uses: its own override, else the host's scheme
 * for the appearance (a host that sets one scheme uses it in both), else the
 * global one for the appearance.
 */
export function resolveTabScheme(
  override: string | undefined,
  host: HostSchemes | undefined,
  mode: Appearance,
  settings: Pick<ThemeSettings, 'darkTheme' | 'lightTheme'>,
): string {
  if (override) return override;
  const hostDark = host?.theme || '';
  const hostLight = host?.themeLight || '';
  const hostScheme = mode === 'dark' ? hostDark || hostLight : hostLight || hostDark;
  if (hostScheme) return hostScheme;
  return mode === 'dark' ? settings.darkTheme : settings.lightTheme;
}

export interface SettingsBackend {
  get(key: string): Promise<string>;
  set(key: string, value: string): Promise<void>;
  /** Tells the running protected sessions who owns the mouse now. */
  applyTmuxMouse?(on: boolean): Promise<void>;
}

const bridgeSettings: SettingsBackend = {
  get: (key) => App.GetSetting(key),
  set: (key, value) => App.SetSetting(key, value),
  applyTmuxMouse: (on) => App.TmuxApplyMouse(on),
};

export class ThemeStore {
  settings = $state<ThemeSettings>(defaultThemeSettings());
  /** Per-tab overrides, by tab id; kept in memory only. */
  tabThemes = $state<Record<string, string>>({});
  tabFontSizes = $state<Record<string, number>>({});

  readonly #backend: SettingsBackend;
  readonly #appearance: () => Appearance;
  #loads = 0;

  constructor(backend: SettingsBackend = bridgeSettings, appearance: () => Appearance = () => effectiveAppearance()) {
    this.#backend = backend;
    this.#appearance = appearance;
  }

  /** Reads every terminal setting (in a fixed order); failed reads keep what is there. */
  async load(): Promise<void> {
    const load = ++this.#loads;
    const results = await Promise.allSettled(THEME_SETTING_KEYS.map((key) => this.#backend.get(key)));
    // A later load started meanwhile has fresher values.
    if (load !== this.#loads) return;
    const stored: StoredThemeSettings = {};
    THEME_SETTING_KEYS.forEach((key, i) => {
      const r = results[i];
      if (r?.status === 'fulfilled') stored[key] = typeof r.value === 'string' ? r.value : '';
    });
    this.settings = themeSettingsFrom(stored, $state.snapshot(this.settings));
  }

  /** Whether a change of that setting calls for a reload. */
  isThemeSetting(key: unknown): key is ThemeSettingKey {
    return typeof key === 'string' && (THEME_SETTING_KEYS as readonly string[]).includes(key);
  }

  /** The handler of "settings:changed". */
  settingChanged(key: unknown): void {
    if (this.isThemeSetting(key)) void this.load();
  }

  /** Sets the global scheme of an appearance (the one in force when none is given). */
  setGlobalTheme(name: string, mode: Appearance = this.#appearance()): Promise<void> {
    if (mode === 'dark') {
      this.settings.darkTheme = name;
      return this.#store('theme_default_dark', name);
    }
    this.settings.lightTheme = name;
    return this.#store('theme_default_light', name);
  }

  setEnabledThemes(names: readonly string[]): Promise<void> {
    this.settings.enabledThemes = [...names];
    return this.#store('theme_enabled', JSON.stringify(names));
  }

  setGlobalFontSize(size: number): Promise<void> {
    this.settings.fontSize = size;
    return this.#store('font_size_default', String(size));
  }

  setGlobalMaxTerminals(n: number): Promise<void> {
    const value = maxTerminalsValue(n);
    this.settings.maxTerminals = value;
    return this.#store('max_terminals_default', String(value));
  }

  setHostSort(mode: HostSort): Promise<void> {
    this.settings.hostSort = mode;
    return this.#store('host_sort', mode);
  }

  setTerminalBehavior(behavior: TerminalBehavior): Promise<void> {
    this.settings.terminalBehavior = behavior;
    return this.#store('terminal_behavior', behavior);
  }

  setShowMuxBadge(on: boolean): Promise<void> {
    this.settings.showMuxBadge = on;
    return this.#store('show_mux_badge', on ? '1' : '0');
  }

  setPqIndicator(on: boolean): Promise<void> {
    this.settings.pqIndicator = on;
    return this.#store('pq_indicator', on ? '1' : '0');
  }

  /** Saves the setting, then the running protected sessions follow it (new ones read it at start). */
  async setTmuxMouse(on: boolean): Promise<void> {
    this.settings.tmuxMouse = on;
    await this.#store('tmux_mouse', on ? '1' : '0');
    try {
      await this.#backend.applyTmuxMouse?.(on);
    } catch (e) {
      console.warn('applying the mouse setting to running sessions failed', e);
    }
  }

  setLinkCtrlClick(on: boolean): Promise<void> {
    this.settings.linkCtrlClick = on;
    return this.#store('link_ctrl_click', on ? '1' : '0');
  }

  setExtendedKeys(on: boolean): Promise<void> {
    this.settings.extendedKeys = on;
    return this.#store('extended_keys', on ? '1' : '0');
  }

  setPasteWarnMultiline(on: boolean): Promise<void> {
    this.settings.pasteWarnMultiline = on;
    return this.#store('paste_warn_multiline', on ? '1' : '0');
  }

  setTabTheme(tabId: string, name: string | null): void {
    const next = { ...this.tabThemes };
    if (name) next[tabId] = name;
    else delete next[tabId];
    this.tabThemes = next;
  }

  setTabFontSize(tabId: string, size: number | null): void {
    const next = { ...this.tabFontSizes };
    if (size !== null && size > 0) next[tabId] = size;
    else delete next[tabId];
    this.tabFontSizes = next;
  }

  /** Drops a closed tab's overrides. */
  forgetTab(tabId: string): void {
    this.setTabTheme(tabId, null);
    this.setTabFontSize(tabId, null);
  }

  /** The scheme name a tab shows, for its host, in the appearance in force. */
  schemeForTab(tabId: string, host?: HostSchemes, mode: Appearance = this.#appearance()): string {
    return resolveTabScheme(this.tabThemes[tabId], host, mode, this.settings);
  }

  async #store(key: ThemeSettingKey, value: string): Promise<void> {
    try {
      await this.#backend.set(key, value);
    } catch (e) {
      // A preference that did not save stays in force for this window.
      console.warn(`saving ${key} failed`, e);
    }
  }
}

/** This window's terminal settings. */
export const themeStore = new ThemeStore();

export function loadThemeSettings(): Promise<void> {
  return themeStore.load();
}

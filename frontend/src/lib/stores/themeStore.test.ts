import { describe, expect, it } from 'vitest';
import { DEFAULT_ENABLED_SCHEMES } from '../themes/schemes';
import {
  THEME_SETTING_KEYS,
  ThemeStore,
  adoptLegacyTheme,
  defaultThemeSettings,
  maxTerminalsValue,
  resolveTabScheme,
  themeSettingsFrom,
  type SettingsBackend,
} from './themeStore.svelte';

/** Settings in memory; keys listed in `failing` cannot be read or written. */
function memoryBackend(initial: Record<string, string> = {}, failing: string[] = []) {
  const values: Record<string, string> = { ...initial };
  const reads: string[] = [];
  const writes: Array<[string, string]> = [];
  const backend: SettingsBackend = {
    get: async (key) => {
      reads.push(key);
      if (failing.includes(key)) throw new Error('DB_002: unreadable');
      return values[key] ?? '';
    },
    set: async (key, value) => {
      writes.push([key, value]);
      if (failing.includes(key)) throw new Error('DB_001: read-only');
      values[key] = value;
    },
  };
  return { values, reads, writes, backend };
}

describe('adoptLegacyTheme', () => {
  it.each([
    ['light legacy, both slots unset → light slot', '', '', 'Solarized_Light', { dark: '', light: 'Solarized_Light' }],
    ['dark legacy, both slots unset → dark slot', '', '', 'Dracula', { dark: 'Dracula', light: '' }],
    ['unknown legacy counts as dark', '', '', 'Gone_Theme', { dark: 'Gone_Theme', light: '' }],
    ['light legacy, light slot set → ignored', '', 'Github', 'Solarized_Light', { dark: '', light: 'Github' }],
    ['dark legacy, dark slot set → ignored', 'Monokai_Vivid', '', 'Dracula', { dark: 'Monokai_Vivid', light: '' }],
    ['no legacy', '', '', '', { dark: '', light: '' }],
  ])('%s', (_name, dark, light, legacy, expected) => {
    expect(adoptLegacyTheme(dark, light, legacy)).toEqual(expected);
  });
});

describe('themeSettingsFrom', () => {
  it('a stored light "theme_default" with both slots unset becomes the light slot; dark stays Veyra_Dark', () => {
    const s = themeSettingsFrom({ theme_default_dark: '', theme_default_light: '', theme_default: 'Solarized_Light' });
    expect([s.darkTheme, s.lightTheme]).toEqual(['Veyra_Dark', 'Solarized_Light']);
  });

  it('unset values give the defaults', () => {
    const unset = Object.fromEntries(THEME_SETTING_KEYS.map((k) => [k, '']));
    expect(themeSettingsFrom(unset)).toEqual(defaultThemeSettings());
  });

  it.each<[string, string, Record<string, unknown>]>([
    ['theme_enabled', '["Dracula","Github"]', { enabledThemes: ['Dracula', 'Github'] }],
    ['theme_enabled', 'not json', { enabledThemes: DEFAULT_ENABLED_SCHEMES }],
    ['theme_enabled', '{"a":1}', { enabledThemes: DEFAULT_ENABLED_SCHEMES }],
    ['theme_enabled', '[]', { enabledThemes: DEFAULT_ENABLED_SCHEMES }],
    ['font_size_default', '16', { fontSize: 16 }],
    ['font_size_default', '-3', { fontSize: 14 }],
    ['font_size_default', 'big', { fontSize: 14 }],
    ['max_terminals_default', '12', { maxTerminals: 12 }],
    ['max_terminals_default', '3.9', { maxTerminals: 3 }],
    ['max_terminals_default', '-1', { maxTerminals: 0 }],
    ['host_sort', 'lastUsed', { hostSort: 'lastUsed' }],
    ['host_sort', 'random', { hostSort: 'manual' }],
    ['terminal_behavior', 'linuxStyle', { terminalBehavior: 'linuxStyle' }],
    ['terminal_behavior', 'weird', { terminalBehavior: 'menu' }],
    ['show_mux_badge', '1', { showMuxBadge: true }],
    ['show_mux_badge', 'true', { showMuxBadge: false }],
    ['pq_indicator', '0', { pqIndicator: false }],
    ['pq_indicator', 'no', { pqIndicator: true }],
    ['tmux_mouse', '1', { tmuxMouse: true }],
    ['link_ctrl_click', '0', { linkCtrlClick: false }],
    ['extended_keys', '0', { extendedKeys: false }],
    ['paste_warn_multiline', '0', { pasteWarnMultiline: false }],
  ])('%s = %j', (key, value, expected) => {
    expect(themeSettingsFrom({ [key]: value })).toMatchObject(expected);
  });
});

describe('maxTerminalsValue', () => {
  it.each([
    [5, 5],
    [5.7, 5],
    [0, 0],
    [-2, 0],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
  ])('%f → %i', (n, stored) => {
    expect(maxTerminalsValue(n)).toBe(stored);
  });
});

describe('resolveTabScheme', () => {
  const globals = { darkTheme: 'G_Dark', lightTheme: 'G_Light' };
  it.each([
    ['override wins', 'Tab', { theme: 'H_Dark', themeLight: 'H_Light' }, 'dark', 'Tab'],
    ['host dark scheme in dark', undefined, { theme: 'H_Dark', themeLight: 'H_Light' }, 'dark', 'H_Dark'],
    ['host light scheme in light', undefined, { theme: 'H_Dark', themeLight: 'H_Light' }, 'light', 'H_Light'],
    ['host with only a dark scheme, in light', undefined, { theme: 'H_Dark' }, 'light', 'H_Dark'],
    ['host with only a light scheme, in dark', undefined, { themeLight: 'H_Light' }, 'dark', 'H_Light'],
    ['no host scheme, dark', undefined, {}, 'dark', 'G_Dark'],
    ['no host at all, light', undefined, undefined, 'light', 'G_Light'],
  ] as const)('%s', (_name, override, host, mode, expected) => {
    expect(resolveTabScheme(override, host, mode, globals)).toBe(expected);
  });
});

describe('ThemeStore', () => {
  it('reads the keys in order and applies them', async () => {
    const mem = memoryBackend({ theme_default_dark: 'Dracula', show_mux_badge: '1', font_size_default: '18' });
    const store = new ThemeStore(mem.backend, () => 'dark');
    await store.load();
    expect(mem.reads).toEqual([...THEME_SETTING_KEYS]);
    expect(store.settings).toMatchObject({ darkTheme: 'Dracula', lightTheme: 'Veyra_Light', showMuxBadge: true, fontSize: 18 });
  });

  it('assigns booleans both ways on a reload', async () => {
    const mem = memoryBackend({ show_mux_badge: '1', pq_indicator: '0' });
    const store = new ThemeStore(mem.backend, () => 'dark');
    await store.load();
    expect([store.settings.showMuxBadge, store.settings.pqIndicator]).toEqual([true, false]);
    mem.values.show_mux_badge = '0';
    mem.values.pq_indicator = '';
    await store.load();
    expect([store.settings.showMuxBadge, store.settings.pqIndicator]).toEqual([false, true]);
  });

  it('a failed read keeps the value in place, and never adopts the older scheme into that slot', async () => {
    const mem = memoryBackend({ theme_default_dark: 'Monokai_Vivid', show_mux_badge: '1', theme_default: 'Dracula' });
    const store = new ThemeStore(mem.backend, () => 'dark');
    await store.load();
    const failing = memoryBackend({ theme_default: 'Dracula' }, ['theme_default_dark', 'show_mux_badge']);
    const reloaded = new ThemeStore(failing.backend, () => 'dark');
    reloaded.settings = store.settings;
    await reloaded.load();
    expect(reloaded.settings).toMatchObject({ darkTheme: 'Monokai_Vivid', showMuxBadge: true });
  });

  it('reloads on a change of a key it reads, not of others', async () => {
    const mem = memoryBackend();
    const store = new ThemeStore(mem.backend, () => 'dark');
    store.settingChanged('locale');
    store.settingChanged('win.main.w');
    store.settingChanged(42);
    expect(mem.reads).toEqual([]);
    mem.values.show_mux_badge = '1';
    store.settingChanged('show_mux_badge');
    await waitUntil(() => store.settings.showMuxBadge);
  });

  it.each([
    ['the given mode', 'light' as const, 'dark' as const, 'theme_default_light', 'lightTheme'],
    ['the appearance in force', undefined, 'dark' as const, 'theme_default_dark', 'darkTheme'],
  ])('setGlobalTheme writes the slot of %s', async (_name, mode, inForce, key, field) => {
    const mem = memoryBackend();
    const store = new ThemeStore(mem.backend, () => inForce);
    await store.setGlobalTheme('Github', mode);
    expect(mem.writes).toEqual([[key, 'Github']]);
    expect(store.settings[field as 'lightTheme' | 'darkTheme']).toBe('Github');
  });

  it.each([
    [7.8, '7'],
    [0, '0'],
    [-4, '0'],
    [Number.NaN, '0'],
  ])('setGlobalMaxTerminals(%f) stores %s', async (n, stored) => {
    const mem = memoryBackend();
    const store = new ThemeStore(mem.backend, () => 'dark');
    await store.setGlobalMaxTerminals(n);
    expect(mem.writes).toEqual([['max_terminals_default', stored]]);
  });

  it('setters store flags as "1"/"0" and keep the change when the write fails', async () => {
    const mem = memoryBackend({}, ['extended_keys']);
    const store = new ThemeStore(mem.backend, () => 'dark');
    await store.setShowMuxBadge(true);
    await store.setExtendedKeys(false);
    await store.setEnabledThemes(['Dracula']);
    expect(mem.writes).toEqual([
      ['show_mux_badge', '1'],
      ['extended_keys', '0'],
      ['theme_enabled', '["Dracula"]'],
    ]);
    expect(store.settings.extendedKeys).toBe(false);
  });

  it.each<[string, string[], boolean]>([
    // name, failing, mouse applied
    ['saved, then the running sessions follow', [], true],
    ['a save that fails still applies it to the running sessions', ['tmux_mouse'], true],
    ['a failing apply keeps the setting', ['apply'], true],
  ])('tmux mouse: %s', async (_name, failing, applied) => {
    const mem = memoryBackend({}, failing);
    const calls: string[] = [];
    const backend: SettingsBackend = {
      ...mem.backend,
      applyTmuxMouse: async (on) => {
        calls.push(`set ${mem.values['tmux_mouse'] ?? '-'} apply ${on}`);
        if (failing.includes('apply')) throw new Error('SSH_000: gone');
      },
    };
    const store = new ThemeStore(backend, () => 'dark');
    await store.setTmuxMouse(true);
    expect(store.settings.tmuxMouse).toBe(true);
    expect(calls).toEqual(applied ? [`set ${failing.includes('tmux_mouse') ? '-' : '1'} apply true`] : []);
  });

  it('tab overrides come before the host and the global schemes and go with the tab', () => {
    const store = new ThemeStore(memoryBackend().backend, () => 'light');
    store.setTabTheme('t1', 'Dracula');
    expect(store.schemeForTab('t1', { theme: 'Github' })).toBe('Dracula');
    expect(store.schemeForTab('t2')).toBe('Veyra_Light');
    store.forgetTab('t1');
    expect(store.schemeForTab('t1', { theme: 'Github' })).toBe('Github');
  });
});

/** Waits (bounded) for a condition that async work makes true. */
async function waitUntil(probe: () => boolean, ms = 1000): Promise<void> {
  const end = Date.now() + ms;
  while (!probe()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 2));
  }
}

// The light/dark appearance of the page. The preference ("theme" setting) is
// shown as an attribute on the root element: absent for "auto" (the
// stylesheet then follows the system), "light" or "dark" otherwise.

export type ThemePreference = 'auto' | 'light' | 'dark';
export type Appearance = 'light' | 'dark';

export const THEME_SETTING = 'theme';
export const THEME_ATTRIBUTE = 'data-theme';

const CYCLE: Readonly<Record<ThemePreference, ThemePreference>> = { auto: 'light', light: 'dark', dark: 'auto' };

export function isThemePreference(x: unknown): x is ThemePreference {
  return x === 'auto' || x === 'light' || x === 'dark';
}

/** The preference after one press of the title-bar button: auto → light → dark → auto. */
export function nextThemePreference(current: ThemePreference): ThemePreference {
  return CYCLE[current];
}

function rootElement(): HTMLElement | null {
  return typeof document === 'undefined' ? null : document.documentElement;
}

/** Shows a preference on the page. */
export function applyThemePreference(pref: ThemePreference, root: HTMLElement | null = rootElement()): void {
  if (!root) return;
  if (pref === 'auto') root.removeAttribute(THEME_ATTRIBUTE);
  else root.setAttribute(THEME_ATTRIBUTE, pref);
}

/** The preference the page currently shows. */
export function appliedThemePreference(root: HTMLElement | null = rootElement()): ThemePreference {
  const value = root?.getAttribute(THEME_ATTRIBUTE);
  return value === 'light' || value === 'dark' ? value : 'auto';
}

function systemPrefersDark(): boolean {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return true;
  return window.matchMedia('(prefers-color-scheme: dark)').matches;
}

/** The appearance in force: the page's preference when set, else the system's. */
export function effectiveAppearance(
  root: HTMLElement | null = rootElement(),
  prefersDark: () => boolean = systemPrefersDark,
): Appearance {
  const pref = appliedThemePreference(root);
  if (pref !== 'auto') return pref;
  return prefersDark() ? 'dark' : 'light';
}

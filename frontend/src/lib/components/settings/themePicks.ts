// The choices of the Themes tab: which schemes the pickers offer (at most
// MAX_ENABLED), which one each appearance uses, and the search over the
// whole catalogue.

import type { Appearance } from '../../appearance';

/** The pickers offer at most this many schemes. */
export const MAX_ENABLED = 20;

export interface ThemePicks {
  enabled: string[];
  dark: string;
  light: string;
}

/** A scheme name as people read it: underscores as blanks. */
export function schemeLabel(name: string): string {
  return name.replaceAll('_', ' ');
}

/** The catalogue names matching a search, case-insensitively, anywhere in the name (as shown or as stored). */
export function filterSchemes(names: readonly string[], query: string): string[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [...names];
  return names.filter((n) => n.toLowerCase().includes(q) || schemeLabel(n).toLowerCase().includes(q));
}

/** Whether the box of a scheme can be ticked: ticked ones always can be unticked; new ones only below the cap. */
export function canToggle(enabled: readonly string[], name: string): boolean {
  return enabled.includes(name) || enabled.length < MAX_ENABLED;
}

/**
 * Ticking or unticking a scheme. Ticking appends it (refused at the cap);
 * unticking removes it and moves any slot that used it to the first scheme
 * still enabled. Returns null when nothing changes.
 */
export function toggleScheme(picks: ThemePicks, name: string, on: boolean): ThemePicks | null {
  const has = picks.enabled.includes(name);
  if (on === has) return null;
  if (on) {
    if (picks.enabled.length >= MAX_ENABLED) return null;
    return { ...picks, enabled: [...picks.enabled, name] };
  }
  const enabled = picks.enabled.filter((n) => n !== name);
  const fallback = enabled[0] ?? '';
  return {
    enabled,
    dark: picks.dark === name ? fallback : picks.dark,
    light: picks.light === name ? fallback : picks.light,
  };
}

/** The slots a scheme is used in, for its badges. */
export function slotsUsing(picks: Pick<ThemePicks, 'dark' | 'light'>, name: string): Appearance[] {
  const slots: Appearance[] = [];
  if (picks.dark === name) slots.push('dark');
  if (picks.light === name) slots.push('light');
  return slots;
}

/**
 * The settings a change writes, in the order they are written: the enabled
 * list, then the dark slot, then the light slot, each slot only when set.
 */
export function writesFor(picks: ThemePicks): Array<[string, string]> {
  const writes: Array<[string, string]> = [['theme_enabled', JSON.stringify(picks.enabled)]];
  if (picks.dark !== '') writes.push(['theme_default_dark', picks.dark]);
  if (picks.light !== '') writes.push(['theme_default_light', picks.light]);
  return writes;
}

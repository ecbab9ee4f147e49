// Message lookup. Keys are dotted paths into a catalogue ("errors.SSH_003");
// texts may hold "{name}" placeholders filled from named values.

import { bv } from './bv';
import { de } from './de';
import { en } from './en';
import { es } from './es';
import { fr } from './fr';
import { getLocale, localeTag, type LocaleCode } from './locale.svelte';
import { pt } from './pt';

export {
  LOCALES,
  LOCALE_SETTING,
  applyLocaleSetting,
  detectSystemLocale,
  getLocale,
  isLocale,
  localeInfo,
  localeTag,
  setLocale,
  webSiteLanguage,
  type LocaleCode,
  type LocaleInfo,
} from './locale.svelte';
export type { Messages } from './en';

export interface Catalog {
  [key: string]: string | Catalog;
}

export type TranslateValues = Readonly<Record<string, string | number>>;

export type Translate = (key: string, values?: TranslateValues) => string;

/** Every language's catalogue; English is the reference. */
export const CATALOGUES: Readonly<Record<LocaleCode, Catalog>> = { en, de, es, pt, fr, bv };

/** The text at a dotted key, or undefined when the catalogue has none. */
export function lookup(catalog: Catalog, key: string): string | undefined {
  let node: string | Catalog | undefined = catalog;
  for (const part of key.split('.')) {
    if (node === undefined || typeof node === 'string' || !Object.hasOwn(node, part)) return undefined;
    node = node[part];
  }
  return typeof node === 'string' ? node : undefined;
}

const PLACEHOLDER = /\{(\w+)\}/g;

/** Fills "{name}" placeholders; one without a value stays as written. */
export function interpolate(text: string, values?: TranslateValues): string {
  if (values === undefined) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = Object.hasOwn(values, name) ? values[name] : undefined;
    return value === undefined ? whole : String(value);
  });
}

const warned = new Set<string>();

/**
 * The text of a key in a given language, else in English, else the key
 * itself (with one console warning per key).
 */
export function translate(locale: LocaleCode, key: string, values?: TranslateValues): string {
  const text = lookup(CATALOGUES[locale], key) ?? lookup(CATALOGUES.en, key);
  if (text === undefined) {
    if (!warned.has(key)) {
      warned.add(key);
      console.warn(`i18n: no text for "${key}"`);
    }
    return key;
  }
  return interpolate(text, values);
}

/**
 * The text of a key in the active language. It reads the reactive language,
 * so a view that calls it while rendering follows language changes.
 */
export const t: Translate = (key, values) => translate(getLocale(), key, values);

/** A date in the active language's style; short date unless options say otherwise. */
export function formatDate(
  date: Date | number,
  options: Intl.DateTimeFormatOptions = { dateStyle: 'short' },
): string {
  return new Intl.DateTimeFormat(localeTag(), options).format(date);
}

/** A time of day in the active language's style (hours, minutes, seconds). */
export function formatTime(date: Date | number): string {
  return new Intl.DateTimeFormat(localeTag(), { timeStyle: 'medium' }).format(date);
}

// The page's active language. It is reactive state: a view that translates
// during rendering re-renders when the language changes.

export type LocaleCode = 'en' | 'de' | 'es' | 'pt' | 'fr' | 'bv';

export interface LocaleInfo {
  readonly code: LocaleCode;
  readonly flag: string;
  readonly label: string;
  /** The tag dates and numbers are formatted with. */
  readonly tag: string;
}

/** The languages of the catalogue, in the order the language picker shows them. */
export const LOCALES: readonly LocaleInfo[] = [
  { code: 'en', flag: '🇬🇧', label: 'English', tag: 'en' },
  { code: 'de', flag: '🇩🇪', label: 'Deutsch', tag: 'de' },
  { code: 'es', flag: '🇪🇸', label: 'Español', tag: 'es' },
  { code: 'pt', flag: '🇵🇹', label: 'Português', tag: 'pt' },
  { code: 'fr', flag: '🇫🇷', label: 'Français', tag: 'fr' },
  { code: 'bv', flag: '🥨', label: 'Boarisch', tag: 'de-DE' },
];

/** The setting the chosen language is stored under. */
export const LOCALE_SETTING = 'locale';

const CODES: ReadonlySet<string> = new Set(LOCALES.map((l) => l.code));

/** Languages a browser language can select; Bavarian is only ever chosen by hand. */
const DETECTABLE: ReadonlySet<string> = new Set(['de', 'es', 'pt', 'fr']);

export function isLocale(x: unknown): x is LocaleCode {
  return typeof x === 'string' && CODES.has(x);
}

let active = $state<LocaleCode>('en');

export function getLocale(): LocaleCode {
  return active;
}

/** Switches the language; an unknown code changes nothing and yields false. */
export function setLocale(code: string): boolean {
  if (!isLocale(code)) return false;
  active = code;
  return true;
}

export function localeInfo(code: LocaleCode = getLocale()): LocaleInfo {
  // Every LocaleCode is in LOCALES.
  return LOCALES.find((l) => l.code === code) ?? (LOCALES[0] as LocaleInfo);
}

/** The tag for Intl formatting in a language (the active one by default). */
export function localeTag(code: LocaleCode = getLocale()): string {
  return localeInfo(code).tag;
}

/** The language of the product web site's pages: German for German and Bavarian, else English. */
export function webSiteLanguage(code: LocaleCode = getLocale()): 'de' | 'en' {
  return code === 'de' || code === 'bv' ? 'de' : 'en';
}

function browserLanguage(): string | undefined {
  return typeof navigator === 'undefined' ? undefined : navigator.language;
}

/** The catalogue language for a browser language tag ("pt-BR" → "pt"); English when there is none. */
export function detectSystemLocale(language: string | null | undefined = browserLanguage()): LocaleCode {
  const primary = (language ?? '').split('-')[0]?.trim().toLowerCase() ?? '';
  return DETECTABLE.has(primary) ? (primary as LocaleCode) : 'en';
}

/**
 * Applies the stored "locale" setting when it names a catalogue language,
 * else the system language. Returns the language now active.
 */
export function applyLocaleSetting(
  stored: string | null | undefined,
  systemLanguage: string | null | undefined = browserLanguage(),
): LocaleCode {
  const code = isLocale(stored) ? stored : detectSystemLocale(systemLanguage);
  setLocale(code);
  return code;
}

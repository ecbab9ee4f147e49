import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import {
  CATALOGUES,
  LOCALES,
  applyLocaleSetting,
  detectSystemLocale,
  formatDate,
  formatTime,
  getLocale,
  interpolate,
  lookup,
  setLocale,
  t,
  translate,
  webSiteLanguage,
  type Catalog,
  type LocaleCode,
} from './index';

const CODES = LOCALES.map((l) => l.code);

let warn: MockInstance<typeof console.warn>;

beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  warn.mockRestore();
  setLocale('en');
});

describe('t', () => {
  it.each([
    ['errors.SSH_003', 'Connection timeout'],
    ['errors.KEY_002', 'Invalid passphrase'],
    ['errors.NOPE_123', 'errors.NOPE_123'],
    // a branch of the catalogue is not a message
    ['errors', 'errors'],
    ['errors.SSH_003.more', 'errors.SSH_003.more'],
    ['', ''],
    ['errors.toString', 'errors.toString'],
    ['quit.constructor', 'quit.constructor'],
  ])('%s → %s', (key, text) => {
    expect(t(key)).toBe(text);
  });

  it('fills placeholders in the active language', () => {
    setLocale('de');
    expect(t('quit.activeConnections', { count: 3 })).toBe('Sie haben 3 aktive Verbindung(en). Sie werden getrennt.');
    expect(t('toast.andMore', { n: 12 })).toBe('und 12 weitere');
  });
});

describe('interpolate', () => {
  it.each<[string, string, Record<string, string | number> | undefined, string]>([
    ['value given', 'Show {n} more', { n: 4 }, 'Show 4 more'],
    ['zero is a value', 'Show {n} more', { n: 0 }, 'Show 0 more'],
    ['empty text is a value', '[{x}]', { x: '' }, '[]'],
    ['no values at all', 'Show {n} more', undefined, 'Show {n} more'],
    ['value missing', 'Show {n} more', { count: 4 }, 'Show {n} more'],
    ['same placeholder twice', '{a}-{a}', { a: 'x' }, 'x-x'],
    ['several placeholders', '{a} of {b}', { a: 1, b: 2 }, '1 of 2'],
    ['inherited names are not values', '{toString}', {}, '{toString}'],
    ['a value is not re-expanded', '{a}', { a: '{b}', b: 'no' }, '{b}'],
    ['replacement patterns are literal', '{a}', { a: '$& $1' }, '$& $1'],
  ])('%s', (_, text, values, expected) => {
    expect(interpolate(text, values)).toBe(expected);
  });
});

describe('fallback', () => {
  const enCatalog = CATALOGUES.en;

  afterEach(() => {
    delete enCatalog['probe'];
  });

  it.each(CODES)('a key only English has shows the English text in %s', (code) => {
    enCatalog['probe'] = { onlyEnglish: 'Only in English {n}' };
    setLocale(code);
    expect(t('probe.onlyEnglish', { n: 2 })).toBe('Only in English 2');
    expect(warn).not.toHaveBeenCalled();
  });

  it.each(CODES)('a key no language has shows the key in %s, with a warning', (code) => {
    setLocale(code);
    const key = `probe.nowhere.${code}`;
    expect(t(key, { n: 1 })).toBe(key);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0]?.[0])).toContain(key);
  });

  it('warns once per missing key', () => {
    translate('fr', 'probe.repeated', undefined);
    translate('de', 'probe.repeated', undefined);
    t('probe.repeated');
    t('probe.other');
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it('the plain form translates for a given language regardless of the active one', () => {
    setLocale('es');
    expect(translate('fr', 'quit.quit')).toBe('Quitter');
    expect(t('quit.quit')).toBe('Salir');
  });
});

describe('lookup', () => {
  it('walks nested catalogues and reports a miss as undefined', () => {
    const catalog: Catalog = { a: { b: { c: 'deep' } }, top: 'flat' };
    expect(lookup(catalog, 'a.b.c')).toBe('deep');
    expect(lookup(catalog, 'top')).toBe('flat');
    expect(lookup(catalog, 'a.b')).toBeUndefined();
    expect(lookup(catalog, 'a.x.c')).toBeUndefined();
    expect(lookup(catalog, 'top.length')).toBeUndefined();
  });
});

describe('setLocale / getLocale', () => {
  it.each<[string, boolean, LocaleCode]>([
    ['bv', true, 'bv'],
    ['pt', true, 'pt'],
    ['xx', false, 'de'],
    ['DE', false, 'de'],
    ['de-DE', false, 'de'],
    ['', false, 'de'],
  ])('from de, setLocale(%j) → %s, active %s', (code, accepted, after) => {
    setLocale('de');
    expect(setLocale(code)).toBe(accepted);
    expect(getLocale()).toBe(after);
  });
});

describe('detectSystemLocale', () => {
  it.each<[string, LocaleCode]>([
    ['pt-BR', 'pt'],
    ['pt-PT', 'pt'],
    ['de-AT', 'de'],
    ['de', 'de'],
    ['fr-CA', 'fr'],
    ['es-419', 'es'],
    ['FR', 'fr'],
    ['ja', 'en'],
    ['en-GB', 'en'],
    ['bv', 'en'],
    ['bar-DE', 'en'],
    ['dex', 'en'],
    ['', 'en'],
    ['-de', 'en'],
  ])('%j → %s', (language, code) => {
    expect(detectSystemLocale(language)).toBe(code);
  });

  it('treats an unknown browser language as English', () => {
    expect(detectSystemLocale(null)).toBe('en');
  });
});

describe('applyLocaleSetting', () => {
  it.each<[string | null | undefined, string, LocaleCode]>([
    ['bv', 'fr-FR', 'bv'],
    ['fr', 'de-DE', 'fr'],
    ['en', 'de-DE', 'en'],
    [null, 'pt-BR', 'pt'],
    [undefined, 'es-MX', 'es'],
    ['', 'de-CH', 'de'],
    ['klingon', 'ja-JP', 'en'],
    ['de-DE', 'fr', 'fr'],
  ])('stored %j with system %j → %s', (stored, system, code) => {
    setLocale('es');
    expect(applyLocaleSetting(stored, system)).toBe(code);
    expect(getLocale()).toBe(code);
  });
});

describe('formatDate / formatTime', () => {
  // 7 March 2024, 14:05:09 local time
  const when = new Date(2024, 2, 7, 14, 5, 9);

  it.each<[string, string, RegExp]>([
    ['en', '3/7/24', /^2:05:09\sPM$/u],
    ['de', '07.03.24', /^14:05:09$/],
    ['bv', '07.03.24', /^14:05:09$/],
  ])('stored %s: date %s', (stored, date, time) => {
    applyLocaleSetting(stored, 'en-US');
    expect(formatDate(when)).toBe(date);
    expect(formatTime(when)).toMatch(time);
  });

  it.each(['es', 'pt', 'fr', 'de', 'bv'] as const)('%s puts the day before the month', (code) => {
    setLocale(code);
    const shown = formatDate(when, { day: 'numeric', month: 'numeric' });
    expect(shown.indexOf('7')).toBeLessThan(shown.indexOf('3'));
  });

  it('passes formatting options through', () => {
    setLocale('bv');
    expect(formatDate(when, { month: 'long' })).toBe('März');
    setLocale('fr');
    expect(formatDate(when, { month: 'long' })).toBe('mars');
  });
});

describe('webSiteLanguage', () => {
  it.each<[LocaleCode, 'de' | 'en']>([
    ['de', 'de'],
    ['bv', 'de'],
    ['en', 'en'],
    ['es', 'en'],
    ['pt', 'en'],
    ['fr', 'en'],
  ])('%s → %s', (code, site) => {
    expect(webSiteLanguage(code)).toBe(site);
    setLocale(code);
    expect(webSiteLanguage()).toBe(site);
  });
});

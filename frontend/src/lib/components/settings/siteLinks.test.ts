import { describe, expect, it } from 'vitest';
import type { LocaleCode } from '../../../i18n';
import { SITE, sitePage, supportMailLink } from './siteLinks';

describe('pages of the product site', () => {
  it.each<[LocaleCode, string]>([
    ['en', 'en'],
    ['de', 'de'],
    ['bv', 'de'],
    ['es', 'en'],
    ['pt', 'en'],
    ['fr', 'en'],
  ])('%s reads the %s pages', (locale, language) => {
    expect(sitePage('quickstart', locale)).toBe(`${SITE}/${language}/quick-start`);
    expect(sitePage('privacy', locale)).toBe(`${SITE}/${language}/privacy`);
  });

  it('every page is an https address on the site, each its own', () => {
    const pages = (['quickstart', 'product', 'privacy', 'licence', 'releaseNotes'] as const).map((p) => sitePage(p, 'en'));
    expect(new Set(pages).size).toBe(pages.length);
    for (const p of pages) expect(p.startsWith(`${SITE}/`) && p.startsWith('https://')).toBe(true);
  });

  it('support is a mail link', () => {
    expect(supportMailLink()).toMatch(/^mailto:[^@\s]+@[^@\s]+$/);
  });
});

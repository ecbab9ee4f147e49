// Addresses on the product's web site and the maker's contact address. Pages
// come in German (for German and Bavarian) and English.

import { webSiteLanguage, type LocaleCode } from '../../../i18n';

export const SITE = 'https://veyra-terminal.example.com';
export const SUPPORT_ADDRESS = 'support@veyra-terminal.example.com';

export type SitePage = 'quickstart' | 'product' | 'privacy' | 'licence' | 'releaseNotes';

const PATHS: Readonly<Record<SitePage, string>> = {
  quickstart: 'quick-start',
  product: '',
  privacy: 'privacy',
  licence: 'licence',
  releaseNotes: 'release-notes',
};

/** The address of a site page in the language version for `locale`. */
export function sitePage(page: SitePage, locale: LocaleCode): string {
  const path = PATHS[page];
  return `${SITE}/${webSiteLanguage(locale)}/${path}`;
}

/** The support address as a mail link. */
export function supportMailLink(): string {
  return `mailto:${SUPPORT_ADDRESS}`;
}

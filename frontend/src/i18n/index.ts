// Message lookup. Keys are dotted paths into a catalogue ("errors.SSH_003").

import { en } from './en';

export interface Catalog {
  [key: string]: string | Catalog;
}

export type Translate = (key: string) => string;

/** The text at a dotted key, or undefined when the catalogue has none. */
export function lookup(catalog: Catalog, key: string): string | undefined {
  let node: string | Catalog | undefined = catalog;
  for (const part of key.split('.')) {
    if (node === undefined || typeof node === 'string' || !Object.hasOwn(node, part)) return undefined;
    node = node[part];
  }
  return typeof node === 'string' ? node : undefined;
}

const english: Catalog = en;

/** The English text of a key; the key itself when there is none. */
export const t: Translate = (key) => lookup(english, key) ?? key;

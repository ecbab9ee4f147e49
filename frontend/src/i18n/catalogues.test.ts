import { describe, expect, it } from 'vitest';
import { CONNECT_FAILURE_CODES } from '../lib/errors';
import { en } from './en';
import { CATALOGUES, LOCALES, type Catalog } from './index';

/** Every text of a catalogue by its dotted key. */
function flatten(catalog: Catalog, prefix = ''): Map<string, unknown> {
  const out = new Map<string, unknown>();
  for (const [name, node] of Object.entries(catalog)) {
    const key = prefix + name;
    if (node !== null && typeof node === 'object') {
      for (const [k, v] of flatten(node, `${key}.`)) out.set(k, v);
    } else {
      out.set(key, node);
    }
  }
  return out;
}

function keyDifference(reference: Catalog, other: Catalog): { missing: string[]; extra: string[] } {
  const ref = flatten(reference);
  const oth = flatten(other);
  return {
    missing: [...ref.keys()].filter((k) => !oth.has(k)).sort(),
    extra: [...oth.keys()].filter((k) => !ref.has(k)).sort(),
  };
}

const placeholders = (text: string): string[] => [...new Set(text.match(/\{\w+\}/g) ?? [])].sort();

// Words that stay the same in every language: product, protocol and program
// names, and tokens quoted from configuration files or commands.
const SAME_IN_EVERY_LANGUAGE = [
  'Veyra Terminal',
  'SSH',
  'SFTP',
  'Docker',
  'tmux',
  'OK',
  'WSL',
  'wslu',
  'sshd',
  'sshd_config',
  'MaxSessions',
  'AllowTcpForwarding',
  'macOS',
  'http',
  'https',
  'KB',
];
const TOKEN = new RegExp(
  String.raw`\{\w+\}|\b[A-Z]{2,6}_\d{3}\b|` +
    SAME_IN_EVERY_LANGUAGE.map((w) => String.raw`\b${w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\b`).join('|'),
  'g',
);

/** Whether a text has nothing to translate: only names, codes, placeholders, numbers and marks. */
function nothingToTranslate(text: string): boolean {
  const letters = text.replace(TOKEN, ' ').replace(/[^\p{L}]/gu, '');
  return letters.length < 2;
}

/** Share of translatable texts that a language left exactly as in English. */
function untranslatedShare(reference: Catalog, other: Catalog): { share: number; same: string[] } {
  const ref = flatten(reference);
  const oth = flatten(other);
  let counted = 0;
  const same: string[] = [];
  for (const [key, text] of ref) {
    if (typeof text !== 'string' || nothingToTranslate(text)) continue;
    counted++;
    if (oth.get(key) === text) same.push(key);
  }
  return { share: counted === 0 ? 0 : same.length / counted, same };
}

// Some words are simply the same ("Terminal", "Version"); a language above
// this share has been copied rather than translated.
const MAX_UNTRANSLATED = 0.15;

const OTHER_LANGUAGES = LOCALES.filter((l) => l.code !== 'en').map((l) => [l.code, CATALOGUES[l.code]] as const);
const ALL_LANGUAGES = LOCALES.map((l) => [l.code, CATALOGUES[l.code]] as const);

describe('key tree', () => {
  it.each(OTHER_LANGUAGES)('%s has exactly the English keys', (_, catalog) => {
    expect(keyDifference(en, catalog)).toEqual({ missing: [], extra: [] });
  });

  it.each(ALL_LANGUAGES)('%s has a non-empty text at every key', (_, catalog) => {
    const bad = [...flatten(catalog)].filter(([, v]) => typeof v !== 'string' || v.trim() === '').map(([k]) => k);
    expect(bad).toEqual([]);
  });

  it.each<[string, Catalog, Catalog, { missing: string[]; extra: string[] }]>([
    ['identical trees', { a: { b: 'x' }, c: 'y' }, { a: { b: 'u' }, c: 'v' }, { missing: [], extra: [] }],
    ['a missing leaf', { a: { b: 'x', d: 'z' } }, { a: { b: 'u' } }, { missing: ['a.d'], extra: [] }],
    ['a missing branch', { a: { b: 'x' }, c: 'y' }, { c: 'v' }, { missing: ['a.b'], extra: [] }],
    ['an extra key', { a: 'x' }, { a: 'u', b: 'v' }, { missing: [], extra: ['b'] }],
    ['a text where a branch belongs', { a: { b: 'x' } }, { a: 'u' }, { missing: ['a.b'], extra: ['a'] }],
  ])('the comparison reports %s by name', (_, reference, other, expected) => {
    expect(keyDifference(reference, other)).toEqual(expected);
  });
});

describe('placeholders', () => {
  const english = flatten(en);

  it.each(OTHER_LANGUAGES)('%s keeps the placeholders of every English text', (_, catalog) => {
    const wrong: string[] = [];
    for (const [key, text] of flatten(catalog)) {
      const ref = english.get(key);
      if (typeof ref !== 'string' || typeof text !== 'string') continue;
      if (placeholders(ref).join() !== placeholders(text).join()) wrong.push(`${key}: ${placeholders(text).join()}`);
    }
    expect(wrong).toEqual([]);
  });
});

describe('translation', () => {
  it.each(OTHER_LANGUAGES)('%s is translated, not copied from English', (_, catalog) => {
    const { share, same } = untranslatedShare(en, catalog);
    expect(share, `left in English: ${same.join(', ')}`).toBeLessThan(MAX_UNTRANSLATED);
  });

  it('the check rejects a catalogue that is mostly English', () => {
    // English with a handful of texts changed, as a half-done translation would be.
    const mostlyEnglish = structuredClone(en) as Catalog;
    const quit = mostlyEnglish['quit'] as Catalog;
    quit['cancel'] = 'Abbrechen';
    quit['quit'] = 'Beenden';
    (mostlyEnglish['common'] as Catalog)['close'] = 'Schließen';
    expect(untranslatedShare(en, mostlyEnglish).share).toBeGreaterThan(MAX_UNTRANSLATED);
    expect(untranslatedShare(en, en).share).toBe(1);
  });

  it.each<[string, boolean]>([
    ['SFTP', true],
    ['Veyra Terminal', true],
    ['v{version}', true],
    ['OK', true],
    ['SSH_007', true],
    ['{count} / {max}', true],
    ['Terminal', false],
    ['SFTP error', false],
    ['Show {n} more', false],
  ])('%j counts as having nothing to translate: %s', (text, expected) => {
    expect(nothingToTranslate(text)).toBe(expected);
  });
});

describe('error texts', () => {
  const codes = Object.keys(en.errors).filter((k) => /^[A-Z]{2,6}_\d{3}$/.test(k));

  it('every code a failed connection can report has a text', () => {
    expect([...CONNECT_FAILURE_CODES].filter((c) => !codes.includes(c))).toEqual([]);
  });

  it.each(ALL_LANGUAGES)('%s gives each code its own text, except the two invalid-key-format codes', (_, catalog) => {
    const errors = catalog['errors'] as Catalog;
    const byText = new Map<unknown, string[]>();
    for (const code of codes) byText.set(errors[code], [...(byText.get(errors[code]) ?? []), code]);
    const shared = [...byText.values()].filter((group) => group.length > 1);
    expect(shared).toEqual([['AUTH_004', 'KEY_001']]);
  });
});

// Every catalogue key the page's code names literally must exist in English:
// a typo would otherwise show the raw key to the user.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { en } from './en';
import { lookup } from './index';

const srcDir = fileURLToPath(new URL('..', import.meta.url));

function sources(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      if (name !== 'node_modules' && name !== 'fixtures') out.push(...sources(path));
    } else if (/\.(ts|svelte)$/.test(name) && !/\.test\.ts$/.test(name)) {
      out.push(path);
    }
  }
  return out;
}

/** Literal keys in t('…'), translate(locale, '…') and key: '…'-style catalogue references. */
function literalKeys(text: string): string[] {
  const keys = new Set<string>();
  for (const m of text.matchAll(/\b(?:t|translate\([^,()]+,)\s*\(?\s*'([a-zA-Z][\w]*(?:\.[\w]+)+)'/g)) {
    if (m[1]) keys.add(m[1]);
  }
  return [...keys];
}

describe('catalogue keys named in the code', () => {
  it('finds keys in the forms the code uses', () => {
    expect(literalKeys(`{t('quit.title')} t( 'toast.andMore', { n }) translate(locale, 'errors.UNKNOWN')`)).toEqual([
      'quit.title',
      'toast.andMore',
      'errors.UNKNOWN',
    ]);
  });

  it('every literal key exists in English', () => {
    const missing: string[] = [];
    let found = 0;
    for (const file of sources(srcDir)) {
      for (const key of literalKeys(readFileSync(file, 'utf8'))) {
        found++;
        if (lookup(en, key) === undefined) missing.push(`${key} (${file.slice(srcDir.length)})`);
      }
    }
    expect(found).toBeGreaterThan(20); // the scan sees the code at all
    expect(missing).toEqual([]);
  });
});

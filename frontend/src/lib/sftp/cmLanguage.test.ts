import type { Extension } from '@codemirror/state';
import { describe, expect, it, vi } from 'vitest';
import { LANGUAGE_LOADERS, LanguageCache, PLAIN_LANGUAGES } from './cmLanguage';
import { FILE_EXTENSIONS } from './fileExtensions';
import { KNOWN_FILE_NAMES } from './knownFileNames';

/** A stand-in mode: any extension object will do. */
const MODE: Extension = { extension: [] };

describe('language modes', () => {
  it('every language the name tables use has a mode or is plain text', () => {
    const named = new Set([
      ...Object.values(FILE_EXTENSIONS).flatMap((row) => (row.language ? [row.language] : [])),
      ...Object.values(KNOWN_FILE_NAMES).map((row) => row.language),
      'markdown',
    ]);
    const unknown = [...named].filter((l) => !Object.hasOwn(LANGUAGE_LOADERS, l) && !PLAIN_LANGUAGES.has(l));
    expect(unknown).toEqual([]);
  });

  it('loads a language once; concurrent requests share the load', async () => {
    const loader = vi.fn(async () => MODE);
    const cache = new LanguageCache({ go: loader });
    const [a, b] = await Promise.all([cache.load('go'), cache.load('Go')]);
    const c = await cache.load('go');
    expect(loader).toHaveBeenCalledTimes(1);
    expect(a).toBe(MODE);
    expect(b).toBe(a);
    expect(c).toBe(a);
  });

  it('a language without a mode, or whose mode fails, is plain text; the failure is tried again later', async () => {
    const warn = vi.fn();
    let fail = true;
    const cache = new LanguageCache({ go: async () => (fail ? Promise.reject(new Error('chunk gone')) : MODE) }, warn);
    expect(await cache.load('zig')).toBeNull();
    expect(await cache.load('go')).toBeNull();
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('chunk gone'));
    fail = false;
    expect(await cache.load('go')).toBe(MODE);
  });

  it.each(['python', 'tsx', 'shell', 'rpmspec', 'csharp', 'elixir', 'svelte'])('the %s mode loads', async (language) => {
    const warn = vi.fn();
    expect(await new LanguageCache(LANGUAGE_LOADERS, warn).load(language)).not.toBeNull();
    expect(warn).not.toHaveBeenCalled();
  });
});

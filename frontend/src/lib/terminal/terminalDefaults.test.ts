import { describe, expect, it } from 'vitest';
import { DARK_SCHEME, LIGHT_SCHEME, terminalScheme } from './terminalDefaults';

describe('terminalScheme', () => {
  it.each<[string | undefined, string]>([
    ['Veyra_Dark', '#0d1117'],
    ['Veyra_Light', '#ffffff'],
    ['No_Such_Scheme', '#0d1117'],
    ['', '#0d1117'],
    [undefined, '#0d1117'],
  ])('%j has background %s', (name, background) => {
    expect(terminalScheme(name).background).toBe(background);
  });

  it('the built-in schemes carry all sixteen colours, cursor and selection', () => {
    const keys = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'];
    const all = [...keys, ...keys.map((k) => `bright${k[0]!.toUpperCase()}${k.slice(1)}`), 'cursor', 'cursorAccent', 'selectionBackground'];
    for (const scheme of [DARK_SCHEME, LIGHT_SCHEME]) {
      expect(all.filter((k) => !/^#[0-9a-f]{6}$/.test((scheme as unknown as Record<string, string>)[k] ?? ''))).toEqual([]);
    }
  });
});

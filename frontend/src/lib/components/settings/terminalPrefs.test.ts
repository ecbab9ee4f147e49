import { describe, expect, it } from 'vitest';
import { en } from '../../../i18n/en';
import { lookup } from '../../../i18n';
import { TERMINAL_BEHAVIORS } from '../../stores/themeStore.svelte';
import { BEHAVIOR_CARDS, BUILT_IN_MAX_TERMINALS, MAX_TERMINAL_CAP, terminalCapFrom, terminalCapText } from './terminalPrefs';

describe('the terminal cap per host', () => {
  it.each<[string, number]>([
    ['', 0],
    ['   ', 0],
    ['0', 0],
    ['-3', 0],
    ['abc', 0],
    ['5', 5],
    [' 12 ', 12],
    ['7.9', 7],
    ['20', 20],
    ['21', MAX_TERMINAL_CAP],
    ['1e9', MAX_TERMINAL_CAP],
  ])('%j stores %d', (typed, stored) => {
    expect(terminalCapFrom(typed)).toBe(stored);
  });

  it.each<[number, string]>([
    [0, ''],
    [6, '6'],
  ])('a stored %d shows as %j', (cap, text) => {
    expect(terminalCapText(cap)).toBe(text);
  });

  it('the built-in value is 8', () => {
    expect(BUILT_IN_MAX_TERMINALS).toBe(8);
  });
});

describe('the right-click cards', () => {
  it('offer every mode once, in the order of the modes', () => {
    expect(BEHAVIOR_CARDS.map((c) => c.value)).toEqual([...TERMINAL_BEHAVIORS]);
  });

  it('have a title and a description in the catalogue', () => {
    const missing = BEHAVIOR_CARDS.flatMap((c) => [c.labelKey, c.descKey]).filter((k) => lookup(en, k) === undefined);
    expect(missing).toEqual([]);
  });
});

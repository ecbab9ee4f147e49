import { describe, expect, it } from 'vitest';
import { MAX_ENABLED, canToggle, filterSchemes, schemeLabel, slotsUsing, toggleScheme, writesFor, type ThemePicks } from './themePicks';

const names = (n: number) => Array.from({ length: n }, (_, i) => `S${i}`);

describe('ticking and unticking schemes', () => {
  it.each<[string, ThemePicks, string, boolean, ThemePicks | null]>([
    ['ticking appends', { enabled: ['A', 'B'], dark: 'A', light: 'B' }, 'C', true, { enabled: ['A', 'B', 'C'], dark: 'A', light: 'B' }],
    ['ticking one already there changes nothing', { enabled: ['A'], dark: 'A', light: 'A' }, 'A', true, null],
    ['unticking one not there changes nothing', { enabled: ['A'], dark: 'A', light: 'A' }, 'B', false, null],
    ['unticking an unused one keeps the slots', { enabled: ['A', 'B', 'C'], dark: 'A', light: 'B' }, 'C', false, { enabled: ['A', 'B'], dark: 'A', light: 'B' }],
    ['unticking the dark slot moves it to the first left', { enabled: ['A', 'B', 'C'], dark: 'A', light: 'C' }, 'A', false, { enabled: ['B', 'C'], dark: 'B', light: 'C' }],
    ['unticking the scheme of both slots moves both', { enabled: ['A', 'B', 'C'], dark: 'B', light: 'B' }, 'B', false, { enabled: ['A', 'C'], dark: 'A', light: 'A' }],
    ['unticking the last one empties the slots', { enabled: ['A'], dark: 'A', light: 'A' }, 'A', false, { enabled: [], dark: '', light: '' }],
    ['a twenty-first is refused', { enabled: names(MAX_ENABLED), dark: 'S0', light: 'S1' }, 'X', true, null],
  ])('%s', (_, picks, name, on, expected) => {
    expect(toggleScheme(picks, name, on)).toEqual(expected);
  });

  it('at the cap new boxes are disabled until one is unticked; ticked ones stay free', () => {
    const full = names(MAX_ENABLED);
    expect([canToggle(full, 'X'), canToggle(full, 'S3')]).toEqual([false, true]);
    const fewer = toggleScheme({ enabled: full, dark: 'S0', light: 'S1' }, 'S3', false)!;
    expect(canToggle(fewer.enabled, 'X')).toBe(true);
    expect(canToggle(names(MAX_ENABLED - 1), 'X')).toBe(true);
  });
});

describe('the search and the labels', () => {
  const catalogue = ['Veyra_Dark', 'Gruvbox_Dark', 'Github', 'Solarized_Light', 'Monokai_Vivid'];
  it.each<[string, string[]]>([
    ['', catalogue],
    ['  ', catalogue],
    ['dark', ['Veyra_Dark', 'Gruvbox_Dark']],
    ['GIT', ['Github']],
    ['solarized l', ['Solarized_Light']],
    ['solarized_l', ['Solarized_Light']],
    ['nothing', []],
  ])('%j finds %j', (query, expected) => {
    expect(filterSchemes(catalogue, query)).toEqual(expected);
  });

  it.each([
    ['Tomorrow_Night_Eighties', 'Tomorrow Night Eighties'],
    ['Github', 'Github'],
  ])('%s reads as %s', (name, label) => {
    expect(schemeLabel(name)).toBe(label);
  });

  it.each<[string, string[]]>([
    ['A', ['dark', 'light']],
    ['B', ['light']],
    ['C', []],
  ])('badges of %s', (name, slots) => {
    expect(slotsUsing({ dark: 'A', light: name === 'B' ? 'B' : 'A' }, name)).toEqual(slots);
  });
});

describe('what a change writes', () => {
  it.each<[string, ThemePicks, Array<[string, string]>]>([
    ['list, dark, light in that order', { enabled: ['A', 'B'], dark: 'A', light: 'B' }, [['theme_enabled', '["A","B"]'], ['theme_default_dark', 'A'], ['theme_default_light', 'B']]],
    ['empty slots are not written', { enabled: [], dark: '', light: '' }, [['theme_enabled', '[]']]],
  ])('%s', (_, picks, writes) => {
    expect(writesFor(picks)).toEqual(writes);
  });
});

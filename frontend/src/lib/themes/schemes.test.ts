import { describe, expect, it } from 'vitest';
import {
  DEFAULT_ENABLED_SCHEMES,
  SCHEMES,
  VEYRA_DARK,
  VEYRA_LIGHT,
  collectSchemes,
  isLightBackground,
  isLightScheme,
  relativeLuminance,
} from './schemes';

describe('relativeLuminance', () => {
  it.each([
    ['#000000', 0],
    ['#ffffff', 1],
    ['#FFFFFF', 1],
    // one channel at full strength gives its weight
    ['#ff0000', 0.2126],
    ['#00ff00', 0.7152],
    ['#0000ff', 0.0722],
    // 0x0a/255 = 0.0392 lies below 0.03928: the linear part
    ['#0a0a0a', 10 / 255 / 12.92],
    // 0x80/255 = 0.502: the power curve
    ['#808080', ((128 / 255 + 0.055) / 1.055) ** 2.4],
  ])('%s → %f', (colour, expected) => {
    expect(relativeLuminance(colour)).toBeCloseTo(expected, 6);
  });

  it.each(['#fff', '', 'white', '#12345'])('%j cannot be read', (colour) => {
    expect(relativeLuminance(colour)).toBeNull();
  });
});

describe('isLightBackground', () => {
  it.each([
    ['#ffffff', true],
    ['#fdf6e3', true], // Solarized light
    ['#0d1117', false],
    ['#777777', false], // luminance 0.184
    ['#aaaaaa', true], // luminance 0.402, just above the line
    ['#a9a9a9', false], // luminance 0.397, just below it
    ['#fff', false], // too short: dark
  ])('%s → %s', (colour, light) => {
    expect(isLightBackground(colour)).toBe(light);
  });
});

describe('the scheme catalogue', () => {
  it('starts with the built-in schemes, then the collection sorted by name', () => {
    const names = [...SCHEMES.keys()];
    expect(names.slice(0, 2)).toEqual([VEYRA_DARK, VEYRA_LIGHT]);
    const rest = names.slice(2);
    expect(rest.length).toBeGreaterThan(100);
    expect(rest).toEqual([...rest].sort((a, b) => a.localeCompare(b, 'en', { sensitivity: 'base' })));
    expect(rest).not.toContain('default');
  });

  it('holds every scheme enabled by default', () => {
    expect(DEFAULT_ENABLED_SCHEMES.filter((n) => !SCHEMES.has(n))).toEqual([]);
  });

  it.each([
    [VEYRA_DARK, false],
    [VEYRA_LIGHT, true],
    ['Solarized_Light', true],
    ['Github', true],
    ['Dracula', false],
    ['No_Such_Scheme', false],
  ])('%s is light: %s', (name, light) => {
    expect(isLightScheme(name)).toBe(light);
  });

  it('reads schemes from the namespace and from its default export, each name once', () => {
    const dracula = { background: '#282a36', foreground: '#f8f8f2' };
    const other = { background: '#ffffff', foreground: '#000000', selection: '#cccccc' };
    const found = collectSchemes({ Dracula: dracula, default: { Dracula: dracula, Other: other }, __esModule: true });
    expect([...found.keys()]).toEqual(['Dracula', 'Other']);
    expect(found.get('Other')?.selectionBackground).toBe('#cccccc');
  });
});

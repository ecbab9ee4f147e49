import { describe, expect, it } from 'vitest';
import { FONT_SIZES } from '../stores/themeStore.svelte';
import {
  acceptedGridSize,
  footerPhase,
  homeCandidates,
  integrationChip,
  joinTooltip,
  modeChip,
  pathChip,
  progressBar,
  progressFromReport,
  shortPath,
  sizeIndex,
  systemChips,
  type SystemFacts,
} from './footerRules';

describe('acceptedGridSize', () => {
  const cases = [
    { cols: 80, rows: 24, expected: { cols: 80, rows: 24 } },
    { cols: 10, rows: 4, expected: { cols: 10, rows: 4 } },
    { cols: 9, rows: 24, expected: null },
    { cols: 80, rows: 3, expected: null },
    { cols: 0, rows: 0, expected: null },
    { cols: Number.NaN, rows: 24, expected: null },
  ];
  for (const { cols, rows, expected } of cases) {
    it(`${cols}×${rows} → ${expected ? 'kept' : 'ignored'}`, () => expect(acceptedGridSize(cols, rows)).toEqual(expected));
  }
});

describe('progressFromReport', () => {
  const cases = [
    { report: { state: 0, value: 40 }, expected: undefined },
    { report: { state: 1, value: 40 }, expected: { state: 1, value: 40 } },
    { report: { state: 2, value: 140 }, expected: { state: 2, value: 100 } },
    { report: { state: 3, value: 0 }, expected: { state: 3, value: 0 } },
    { report: { state: 4, value: -5 }, expected: { state: 4, value: 0 } },
    { report: { state: 1, value: Number.NaN }, expected: { state: 1, value: 0 } },
    { report: { state: 5, value: 10 }, expected: undefined },
  ];
  for (const { report, expected } of cases) {
    it(`state ${report.state}, value ${report.value}`, () => expect(progressFromReport(report)).toEqual(expected));
  }
});

describe('progressBar', () => {
  const cases = [
    { state: 1, value: 30, expected: { tone: 'accent', fill: 30 } },
    { state: 2, value: 30, expected: { tone: 'error', fill: 30 } },
    { state: 3, value: 30, expected: { tone: 'accent', fill: null } },
    { state: 4, value: 0, expected: { tone: 'warning', fill: 0 } },
  ] as const;
  for (const { state, value, expected } of cases) {
    it(`state ${state}`, () => expect(progressBar({ state, value })).toEqual(expected));
  }
});

describe('homeCandidates', () => {
  const cases = [
    { user: 'root', os: 'Linux', expected: ['/root'] },
    { user: 'root', os: 'Darwin', expected: ['/root'] },
    { user: 'ann', os: 'Darwin 23.1', expected: ['/Users/ann'] },
    { user: 'ann', os: 'macOS 14', expected: ['/Users/ann'] },
    { user: 'ann', os: 'Ubuntu 24.04', expected: ['/home/ann', '/Users/ann', '/root'] },
    { user: 'ann', os: '', expected: ['/home/ann', '/Users/ann', '/root'] },
    { user: '', os: 'Linux', expected: [] },
  ];
  for (const { user, os, expected } of cases) {
    it(`${user || '(none)'} on ${os || '(unknown)'}`, () => expect(homeCandidates(user, os)).toEqual(expected));
  }
});

describe('shortPath', () => {
  const homes = ['/home/ann', '/Users/ann', '/root'];
  const cases = [
    { path: '/home/ann', expected: '~' },
    { path: '/home/ann/', expected: '~' },
    { path: '/home/ann/src/app', expected: '~/src/app' },
    { path: '/Users/ann/Desktop', expected: '~/Desktop' },
    { path: '/root/.config', expected: '~/.config' },
    { path: '/home/anna/src', expected: '/home/anna/src' },
    { path: '/var/log', expected: '/var/log' },
    { path: '/', expected: '/' },
  ];
  for (const { path, expected } of cases) {
    it(`${path} → ${expected}`, () => expect(shortPath(path, homes)).toBe(expected));
  }
});

describe('pathChip', () => {
  const cases = [
    { cwd: undefined, user: 'ann', os: 'Linux', expected: null },
    { cwd: '', user: 'ann', os: 'Linux', expected: null },
    { cwd: '/home/ann', user: 'ann', os: 'Linux', expected: null },
    { cwd: '/home/ann/src', user: 'ann', os: 'Linux', expected: { text: '~/src', path: '/home/ann/src' } },
    { cwd: '/home/ann/src', user: 'ann', os: 'Darwin', expected: { text: '/home/ann/src', path: '/home/ann/src' } },
    { cwd: '/etc', user: 'root', os: 'Linux', expected: { text: '/etc', path: '/etc' } },
  ];
  for (const { cwd, user, os, expected } of cases) {
    it(`${cwd ?? '(unknown)'} for ${user} on ${os}`, () => expect(pathChip(cwd, user, os)).toEqual(expected));
  }
});

describe('joinTooltip', () => {
  it('joins the parts with " · " and leaves out empty ones', () => {
    expect(joinTooltip(['/srv', 'Copy', '', undefined, 'x86_64'])).toBe('/srv · Copy · x86_64');
  });
});

describe('systemChips', () => {
  const base: SystemFacts = { os: 'Ubuntu', shell: 'bash', arch: 'x86_64', protectedTab: false };
  const cases: Array<{ name: string; facts: SystemFacts; expected: unknown }> = [
    { name: 'plain shell', facts: base, expected: [{ text: 'Ubuntu' }, { text: 'bash' }, { text: 'x86_64' }] },
    {
      name: 'protected shell',
      facts: { ...base, protectedTab: true },
      expected: [{ text: 'Ubuntu' }, { text: 'tmux', title: 'tmux → bash' }, { text: 'x86_64' }],
    },
    {
      name: 'protected shell with a label',
      facts: { ...base, protectedTab: true, tmuxLabel: 'build' },
      expected: [{ text: 'Ubuntu' }, { text: 'tmux', title: 'tmux → bash' }, { text: 'build', title: 'build · x86_64' }],
    },
    {
      name: 'protected shell, shell unknown',
      facts: { os: '', shell: '', arch: '', protectedTab: true },
      expected: [{ text: 'tmux', title: 'tmux' }],
    },
    { name: 'nothing known', facts: { os: '', shell: '', arch: '', protectedTab: false }, expected: [] },
  ];
  for (const { name, facts, expected } of cases) {
    it(name, () => expect(systemChips(facts)).toEqual(expected));
  }
});

describe('modeChip', () => {
  const cases = [
    { behavior: 'menu', protectedTab: false, tmuxMouse: true, expected: { text: 'Menu', titleKey: 'settings.behaviorMenu', struck: false } },
    { behavior: 'copyPaste', protectedTab: false, tmuxMouse: false, expected: { text: 'PuTTY', titleKey: 'settings.behaviorCopyPaste', struck: false } },
    { behavior: 'linuxStyle', protectedTab: true, tmuxMouse: false, expected: { text: 'X11', titleKey: 'settings.behaviorLinux', struck: false } },
    { behavior: 'paste', protectedTab: true, tmuxMouse: true, expected: { text: 'Paste', titleKey: 'settings.tmuxMouseOverrides', struck: true } },
  ] as const;
  for (const { behavior, protectedTab, tmuxMouse, expected } of cases) {
    it(`${behavior}, protected ${protectedTab}, tmux mouse ${tmuxMouse}`, () => {
      expect(modeChip(behavior, protectedTab, tmuxMouse)).toEqual(expected);
    });
  }
});

describe('integrationChip', () => {
  it.each([
    ['none', null],
    ['cwd', { text: 'OSC 7', titleKey: 'footer.oscCwdOnly', partial: true }],
    ['full', { text: 'OSC 133', titleKey: 'footer.oscFull', partial: false }],
  ] as const)('%s', (level, expected) => expect(integrationChip(level)).toEqual(expected));
});

describe('footerPhase', () => {
  it.each([
    ['connecting', false, 'connecting'],
    ['reconnecting', true, 'reconnecting'],
    ['connected', true, 'connected'],
    ['disconnected', true, 'disconnected'],
    ['disconnected', false, 'none'],
    ['error', true, 'none'],
    [undefined, false, 'none'],
  ] as const)('%s (can reconnect: %s) → %s', (status, canReconnect, expected) => {
    expect(footerPhase(status, canReconnect)).toBe(expected);
  });
});

describe('sizeIndex', () => {
  it.each([
    [10, 0],
    [14, 4],
    [20, 8],
    [17, 6],
    [19, 7],
    [8, 0],
    [30, 8],
  ])('%i px → step %i', (size, expected) => expect(sizeIndex(size, FONT_SIZES)).toBe(expected));
});

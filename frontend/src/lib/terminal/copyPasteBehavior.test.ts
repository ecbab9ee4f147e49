import { describe, expect, it } from 'vitest';
import type { TerminalBehavior } from '../stores/themeStore.svelte';
import {
  contextMenuPosition,
  copiesOnSelection,
  effectiveBehavior,
  isCopyChord,
  isPasteChord,
  linkClickAllowed,
  platformFromUserAgent,
  rightClickAction,
  type KeyChord,
  type Platform,
  type RightClickAction,
} from './copyPasteBehavior';

function chord(spec: string): KeyChord {
  const parts = spec.split('+');
  const key = parts.pop() ?? '';
  return {
    key,
    ctrlKey: parts.includes('Ctrl'),
    shiftKey: parts.includes('Shift'),
    altKey: parts.includes('Alt'),
    metaKey: parts.includes('Cmd'),
  };
}

describe('platformFromUserAgent', () => {
  it.each<[string, Platform]>([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120', 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_1) AppleWebKit/605.1.15', 'mac'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 'mac'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36', 'other'],
  ])('%s', (ua, expected) => {
    expect(platformFromUserAgent(ua)).toBe(expected);
  });
});

describe('isPasteChord', () => {
  // chord, windows, mac, other
  it.each<[string, boolean, boolean, boolean]>([
    ['Ctrl+v', true, false, false],
    ['Ctrl+V', true, false, false],
    ['Ctrl+Shift+V', true, true, true],
    ['Alt+Ctrl+v', false, false, false],
    ['Alt+Ctrl+Shift+V', false, false, false],
    ['Cmd+v', false, true, false],
    ['Cmd+Shift+v', false, true, false],
    ['Cmd+Ctrl+v', false, false, false],
    ['Shift+V', false, false, false],
    ['v', false, false, false],
    ['Ctrl+c', false, false, false],
    ['Ctrl+Shift+C', false, false, false],
  ])('%s: windows %s, mac %s, other %s', (spec, windows, mac, other) => {
    expect([isPasteChord(chord(spec), 'windows'), isPasteChord(chord(spec), 'mac'), isPasteChord(chord(spec), 'other')]).toEqual([
      windows,
      mac,
      other,
    ]);
  });
});

describe('isCopyChord', () => {
  it.each<[string, boolean, boolean]>([
    ['Ctrl+c', true, true],
    ['Ctrl+C', true, true],
    ['Ctrl+c', false, false],
    ['Ctrl+Shift+C', true, false],
    ['Alt+Ctrl+c', true, false],
    ['Cmd+Ctrl+c', true, false],
    ['Cmd+c', true, false],
    ['c', true, false],
  ])('%s with selection %s → %s', (spec, hasSelection, expected) => {
    expect(isCopyChord(chord(spec), hasSelection)).toBe(expected);
  });
});

describe('rightClickAction', () => {
  it.each<[TerminalBehavior, boolean, boolean, RightClickAction]>([
    ['menu', false, false, 'menu'],
    ['menu', true, false, 'menu'],
    ['copyPaste', true, false, 'copy'],
    ['copyPaste', false, false, 'paste'],
    ['linuxStyle', true, false, 'paste'],
    ['linuxStyle', false, false, 'paste'],
    ['paste', true, false, 'paste'],
    ['paste', false, false, 'paste'],
    ['menu', true, true, 'none'],
    ['copyPaste', true, true, 'none'],
    ['copyPaste', false, true, 'none'],
    ['paste', false, true, 'none'],
  ])('%s, selection %s, tmux mouse %s → %s', (behavior, hasSelection, tmux, expected) => {
    expect(rightClickAction(behavior, hasSelection, tmux)).toBe(expected);
  });
});

describe('copiesOnSelection', () => {
  it.each<[TerminalBehavior, boolean]>([
    ['menu', false],
    ['copyPaste', false],
    ['linuxStyle', true],
    ['paste', false],
  ])('%s → %s', (behavior, expected) => {
    expect(copiesOnSelection(behavior)).toBe(expected);
  });
});

describe('effectiveBehavior', () => {
  it.each<[unknown, TerminalBehavior, TerminalBehavior]>([
    ['paste', 'menu', 'paste'],
    ['linuxStyle', 'copyPaste', 'linuxStyle'],
    ['', 'copyPaste', 'copyPaste'],
    [undefined, 'paste', 'paste'],
    ['putty', 'linuxStyle', 'linuxStyle'],
    ['Menu', 'paste', 'paste'],
  ])('host %j, global %s → %s', (host, global, expected) => {
    expect(effectiveBehavior(host, global)).toBe(expected);
  });
});

describe('contextMenuPosition', () => {
  it.each<[number, number, number, number, { x: number; y: number }]>([
    [100, 100, 1000, 800, { x: 100, y: 100 }],
    [990, 100, 1000, 800, { x: 870, y: 100 }],
    [100, 790, 1000, 800, { x: 100, y: 720 }],
    [999, 799, 1000, 800, { x: 870, y: 720 }],
    [50, 50, 100, 60, { x: 0, y: 0 }],
  ])('pointer (%s, %s) in %s×%s', (x, y, w, h, expected) => {
    expect(contextMenuPosition(x, y, w, h)).toEqual(expected);
  });
});

describe('linkClickAllowed', () => {
  it.each<[boolean, boolean, boolean, boolean]>([
    [false, false, false, true],
    [true, false, false, false],
    [true, true, false, true],
    [true, false, true, true],
  ])('Ctrl-click required %s, ctrl %s, cmd %s → %s', (required, ctrlKey, metaKey, expected) => {
    expect(linkClickAllowed({ ctrlKey, metaKey }, required)).toBe(expected);
  });
});

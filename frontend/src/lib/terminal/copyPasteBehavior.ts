// Right-click and clipboard rules of a terminal: which key chords paste or
// copy, what a right-click does in each mode, and which mode is in force.

import { TERMINAL_BEHAVIORS, type TerminalBehavior } from '../stores/themeStore.svelte';

export type Platform = 'windows' | 'mac' | 'other';

/** The platform as the user agent names it. */
export function platformFromUserAgent(userAgent: string): Platform {
  if (userAgent.includes('Windows')) return 'windows';
  if (userAgent.includes('Macintosh') || userAgent.includes('Mac OS X')) return 'mac';
  return 'other';
}

let detected: Platform | null = null;

/** This page's platform, read once. */
export function currentPlatform(): Platform {
  detected ??= platformFromUserAgent(typeof navigator === 'undefined' ? '' : navigator.userAgent);
  return detected;
}

/** The parts of a key event the rules look at. */
export interface KeyChord {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

/**
 * Whether a key-down is a paste: never with Alt; Cmd+V on macOS only (never
 * with Ctrl as well); Ctrl+Shift+V everywhere; plain Ctrl+V on Windows only,
 * elsewhere it stays the shell's quoted-insert.
 */
export function isPasteChord(e: KeyChord, platform: Platform): boolean {
  if (e.altKey || e.key.toLowerCase() !== 'v') return false;
  if (e.metaKey) return !e.ctrlKey && platform === 'mac';
  if (!e.ctrlKey) return false;
  if (e.shiftKey) return true;
  return platform === 'windows';
}

/** Whether a key-down copies: plain Ctrl+C while the terminal has a selection. */
export function isCopyChord(e: KeyChord, hasSelection: boolean): boolean {
  return hasSelection && e.key.toLowerCase() === 'c' && e.ctrlKey && !e.shiftKey && !e.altKey && !e.metaKey;
}

export type RightClickAction = 'none' | 'menu' | 'copy' | 'paste';

/** What a right-click does. */
export function rightClickAction(behavior: TerminalBehavior, hasSelection: boolean, tmuxOwnsMouse: boolean): RightClickAction {
  if (tmuxOwnsMouse) return 'none';
  switch (behavior) {
    case 'menu':
      return 'menu';
    case 'copyPaste':
      return hasSelection ? 'copy' : 'paste';
    case 'linuxStyle':
    case 'paste':
      return 'paste';
  }
}

/** Whether every selection change is copied at once. */
export function copiesOnSelection(behavior: TerminalBehavior): boolean {
  return behavior === 'linuxStyle';
}

export function isTerminalBehavior(value: unknown): value is TerminalBehavior {
  return typeof value === 'string' && (TERMINAL_BEHAVIORS as readonly string[]).includes(value);
}

/** The mode of a tab: the host's own when it is one of the four, else the global one. */
export function effectiveBehavior(hostValue: unknown, global: TerminalBehavior): TerminalBehavior {
  return isTerminalBehavior(hostValue) ? hostValue : global;
}

/** How each mode is named: the footer's short chip and the catalogue key of its full label. */
export const BEHAVIOR_NAMES: { readonly [B in TerminalBehavior]: { chip: string; labelKey: string } } = {
  menu: { chip: 'Menu', labelKey: 'settings.behaviorMenu' },
  copyPaste: { chip: 'PuTTY', labelKey: 'settings.behaviorCopyPaste' },
  linuxStyle: { chip: 'X11', labelKey: 'settings.behaviorLinux' },
  paste: { chip: 'Paste', labelKey: 'settings.behaviorPaste' },
};

export const MENU_WIDTH_RESERVE = 130;
export const MENU_HEIGHT_RESERVE = 80;

/** Where the context menu opens: at the pointer, kept clear of the right and bottom edges. */
export function contextMenuPosition(x: number, y: number, width: number, height: number): { x: number; y: number } {
  return {
    x: Math.max(0, Math.min(x, width - MENU_WIDTH_RESERVE)),
    y: Math.max(0, Math.min(y, height - MENU_HEIGHT_RESERVE)),
  };
}

/** Whether a click follows a link: always when Ctrl-clicks are not required, else only with Ctrl or Cmd held. */
export function linkClickAllowed(e: { ctrlKey: boolean; metaKey: boolean }, linkCtrlClick: boolean): boolean {
  return !linkCtrlClick || e.ctrlKey || e.metaKey;
}

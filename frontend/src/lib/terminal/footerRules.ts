// What the status bar under a shell shows, and which of the terminal's
// reports the shell view keeps: grid sizes too small to be real, progress
// reports, the working directory shortened against a guessed home
// directory, and the chips describing the remote system.

import type { ConnectionStatus } from '../connection/reconnectPolicy';
import type { TerminalBehavior } from '../stores/themeStore.svelte';
import type { ShellProgress } from '../workspace/tabKinds';
import { BEHAVIOR_NAMES } from './copyPasteBehavior';
import type { ShellIntegrationLevel } from './shellIntegrationLevel';
import type { GridSize } from './terminalHandle';

/** Below this many columns or rows a reported grid is a layout transient, not a size. */
export const MIN_COLS = 10;
export const MIN_ROWS = 4;

/** The size to keep and send to the PTY, or null when the report is to be ignored. */
export function acceptedGridSize(cols: number, rows: number): GridSize | null {
  if (!Number.isFinite(cols) || !Number.isFinite(rows)) return null;
  if (cols < MIN_COLS || rows < MIN_ROWS) return null;
  return { cols, rows };
}

/** The footer's grid size text. */
export function gridText(cols: number, rows: number): string {
  return `${cols}×${rows}`;
}

// ---- progress (OSC 9;4) -----------------------------------------------------

/**
 * The progress to keep for a report of the terminal's progress addon:
 * undefined for state 0 (or anything that is not a state), else the state
 * with its value clamped to 0–100.
 */
export function progressFromReport(report: { state: number; value: number }): ShellProgress | undefined {
  const { state } = report;
  if (state !== 1 && state !== 2 && state !== 3 && state !== 4) return undefined;
  const value = Number.isFinite(report.value) ? Math.min(100, Math.max(0, report.value)) : 0;
  return { state, value };
}

export type ProgressTone = 'accent' | 'error' | 'warning';

export interface ProgressBar {
  tone: ProgressTone;
  /** Filled percent; null for the indeterminate sweep. */
  fill: number | null;
}

const PROGRESS_TONES: { readonly [S in ShellProgress['state']]: ProgressTone } = {
  1: 'accent',
  2: 'error',
  3: 'accent',
  4: 'warning',
};

/** How the bar over the pane is drawn. */
export function progressBar(progress: ShellProgress): ProgressBar {
  return { tone: PROGRESS_TONES[progress.state], fill: progress.state === 3 ? null : progress.value };
}

export function sameProgress(a: ShellProgress | undefined, b: ShellProgress | undefined): boolean {
  return a === b || (a !== undefined && b !== undefined && a.state === b.state && a.value === b.value);
}

// ---- working directory ------------------------------------------------------

/**
 * Where the user's home directory probably is, most likely first: "/root"
 * for root, "/Users/<user>" on macOS, otherwise the usual places tried in
 * turn. Without a user name there is nothing to guess from.
 */
export function homeCandidates(user: string, os: string): string[] {
  if (user === '') return [];
  if (user === 'root') return ['/root'];
  const lower = os.toLowerCase();
  if (lower.includes('darwin') || lower.includes('mac')) return [`/Users/${user}`];
  return [`/home/${user}`, `/Users/${user}`, '/root'];
}

function withoutTrailingSlash(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  return trimmed === '' ? '/' : trimmed;
}

/** "~" for a home directory, "~/rest" below one, else the path as it is. */
export function shortPath(path: string, homes: readonly string[]): string {
  const p = withoutTrailingSlash(path);
  for (const home of homes) {
    if (p === home) return '~';
    if (p.startsWith(`${home}/`)) return `~${p.slice(home.length)}`;
  }
  return path;
}

export interface PathChip {
  /** What the chip shows ("~/src", or the full path). */
  text: string;
  /** What a click copies. */
  path: string;
}

/** The path chip, or null when the directory is unknown or is the home directory itself. */
export function pathChip(cwd: string | undefined, user: string, os: string): PathChip | null {
  if (!cwd) return null;
  const text = shortPath(cwd, homeCandidates(user, os));
  return text === '~' ? null : { text, path: cwd };
}

/** Tooltip parts joined with " · ", empty parts left out. */
export function joinTooltip(parts: readonly (string | undefined)[]): string {
  return parts.filter((p): p is string => !!p).join(' · ');
}

// ---- chips ------------------------------------------------------------------

export interface Chip {
  text: string;
  /** Tooltip; none when the text says it all. */
  title?: string;
}

export interface SystemFacts {
  os: string;
  shell: string;
  arch: string;
  /** A protected (tmux-wrapped) shell. */
  protectedTab: boolean;
  /** The protected session's own label, if it has one. */
  tmuxLabel?: string;
}

/** The chips describing the remote system: OS, the shell (or tmux), the architecture (or the session's label). */
export function systemChips(f: SystemFacts): Chip[] {
  const chips: Chip[] = [];
  if (f.os) chips.push({ text: f.os });
  if (f.protectedTab) chips.push({ text: 'tmux', title: f.shell ? `tmux → ${f.shell}` : 'tmux' });
  else if (f.shell) chips.push({ text: f.shell });
  if (f.protectedTab && f.tmuxLabel) chips.push({ text: f.tmuxLabel, title: joinTooltip([f.tmuxLabel, f.arch]) });
  else if (f.arch) chips.push({ text: f.arch });
  return chips;
}

export interface ModeChip {
  text: string;
  /** Catalogue key of the tooltip. */
  titleKey: string;
  /** tmux has the mouse, so the mode is not in force. */
  struck: boolean;
}

export const TMUX_MOUSE_OVERRIDES_KEY = 'settings.tmuxMouseOverrides';

export function modeChip(behavior: TerminalBehavior, protectedTab: boolean, tmuxMouse: boolean): ModeChip {
  const names = BEHAVIOR_NAMES[behavior];
  const struck = protectedTab && tmuxMouse;
  return { text: names.chip, titleKey: struck ? TMUX_MOUSE_OVERRIDES_KEY : names.labelKey, struck };
}

export interface IntegrationChip {
  text: string;
  titleKey: string;
  /** Only the working directory is reported. */
  partial: boolean;
}

export function integrationChip(level: ShellIntegrationLevel): IntegrationChip | null {
  switch (level) {
    case 'full':
      return { text: 'OSC 133', titleKey: 'footer.oscFull', partial: false };
    case 'cwd':
      return { text: 'OSC 7', titleKey: 'footer.oscCwdOnly', partial: true };
    case 'none':
      return null;
  }
}

// ---- connection -------------------------------------------------------------

/** What the left side says about the connection; "none" shows nothing. */
export type FooterPhase = 'none' | 'connecting' | 'reconnecting' | 'connected' | 'disconnected';

/** The phase for a tab's status; a disconnected tab counts only while it could be reconnected. */
export function footerPhase(status: ConnectionStatus | undefined, canReconnect: boolean): FooterPhase {
  switch (status) {
    case 'connecting':
    case 'reconnecting':
    case 'connected':
      return status;
    case 'disconnected':
      return canReconnect ? 'disconnected' : 'none';
    default:
      return 'none';
  }
}

// ---- font size --------------------------------------------------------------

/** The slider position of a size: its own, else the nearest offered size (the smaller on a tie). */
export function sizeIndex(size: number, sizes: readonly number[]): number {
  let best = 0;
  sizes.forEach((s, i) => {
    const bestSize = sizes[best] ?? s;
    if (Math.abs(s - size) < Math.abs(bestSize - size)) best = i;
  });
  return best;
}

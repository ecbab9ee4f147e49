// The choices of the Terminal tab that are more than a switch: the
// right-click modes with their texts and the terminal cap per host.

import type { TerminalBehavior } from '../../stores/themeStore.svelte';
import { BUILT_IN_MAX_TERMINALS } from '../../workspace/terminalLimit';

export interface BehaviorCard {
  value: TerminalBehavior;
  labelKey: string;
  descKey: string;
}

/** The right-click modes, in the order the cards show them. */
export const BEHAVIOR_CARDS: readonly BehaviorCard[] = [
  { value: 'menu', labelKey: 'settings.behaviorMenu', descKey: 'settings.behaviorMenuDesc' },
  { value: 'copyPaste', labelKey: 'settings.behaviorCopyPaste', descKey: 'settings.behaviorCopyPasteDesc' },
  { value: 'linuxStyle', labelKey: 'settings.behaviorLinux', descKey: 'settings.behaviorLinuxDesc' },
  { value: 'paste', labelKey: 'settings.behaviorPaste', descKey: 'settings.behaviorPasteDesc' },
];

/** The largest terminal cap the field takes. */
export const MAX_TERMINAL_CAP = 20;

export { BUILT_IN_MAX_TERMINALS };

/**
 * The cap typed into "Terminals per host": empty, 0, negative or unreadable
 * text is 0 (the built-in value applies), a fraction is cut to its whole
 * part and anything above the largest cap becomes that cap.
 */
export function terminalCapFrom(text: string): number {
  const trimmed = text.trim();
  if (trimmed === '') return 0;
  const n = Number(trimmed);
  if (!Number.isFinite(n) || n <= 0) return 0;
  return Math.min(Math.trunc(n), MAX_TERMINAL_CAP);
}

/** The field's text for a stored cap: empty for "built-in". */
export function terminalCapText(cap: number): string {
  return cap > 0 ? String(cap) : '';
}

/** How long the copy outcome of a snippet stays. */
export const SNIPPET_NOTE_MS = 4000;

/** The shells whose integration snippets the tab shows, in order. */
export const SNIPPET_SHELLS = ['bash', 'zsh'] as const;
export type SnippetShell = (typeof SNIPPET_SHELLS)[number];

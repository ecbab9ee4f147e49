// Bringing forward the tab a notification came from, after a click on it:
// the native notification reports the click as "notification:activated"
// with [host id, tab id]; the page's own notification runs the same step as
// its click action.

import { getTerminalHandle } from '../terminal/terminalRegistry';
import { hostTabsStore } from '../workspace/hostTabsStore.svelte';

/** What showing a tab needs of the workspaces. */
export interface TabNavigator {
  findTabAnyHost(tabId: string): { hostId: number } | null;
  openWorkspace(hostId: number): void;
  activateTab(hostId: number, tabId: string): void;
}

export interface NotifiedTab {
  hostId: number;
  tabId: string;
}

/** The payload of "notification:activated"; null without a tab id. */
export function parseActivation(data: unknown): NotifiedTab | null {
  if (!Array.isArray(data)) return null;
  const [hostId, tabId] = data as unknown[];
  if (typeof tabId !== 'string' || tabId === '') return null;
  return { hostId: typeof hostId === 'number' && Number.isFinite(hostId) ? hostId : 0, tabId };
}

/** Focuses a tab's terminal once the tab has been laid out. */
export function focusTerminalNextFrame(tabId: string): void {
  requestAnimationFrame(() => getTerminalHandle(tabId)?.focus());
}

/**
 * Opens the workspace holding the tab, activates the tab and focuses its
 * terminal. The workspace is the one that holds the tab now; a tab closed
 * meanwhile shows nothing (the window has been raised all the same).
 * Answers whether the tab was found.
 */
export function showNotifiedTab(
  tabId: string,
  store: TabNavigator = hostTabsStore,
  focus: (tabId: string) => void = focusTerminalNextFrame,
): boolean {
  const owner = store.findTabAnyHost(tabId);
  if (!owner) return false;
  store.openWorkspace(owner.hostId);
  store.activateTab(owner.hostId, tabId);
  focus(tabId);
  return true;
}

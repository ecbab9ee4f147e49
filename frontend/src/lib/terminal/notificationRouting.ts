// When a notification a shell raised (OSC 9 or OSC 777) is worth showing on
// the desktop, and what it says.

import type { NotifyRequest } from '../services/notificationService.svelte';

export interface NotificationSight {
  /** The application window has the focus. */
  windowFocused: boolean;
  /** The source tab is the shown tab of a pane in the shown workspace. */
  tabVisible: boolean;
  /** The "always show" preference. */
  alwaysShow: boolean;
}

/** Skipped only when the user is looking at the tab already, unless "always show" is on. */
export function worthRaising(sight: NotificationSight): boolean {
  return sight.alwaysShow || !sight.windowFocused || !sight.tabVisible;
}

export interface NotificationSource {
  hostId: number;
  tabId: string;
  /** The tab's title and the one the shell set. */
  tab: { title?: string; oscTitle?: string };
  host?: { name?: string; hostName?: string };
}

/** One notification per tab: a newer one replaces the older. */
export function notificationTag(hostId: number, tabId: string): string {
  return `korvane:${hostId}:${tabId}`;
}

/**
 * The request for a shell's notification. Its title is the one OSC 777
 * gave, else the tab's shell-set title, its own title, the host's name or
 * its address, whichever is first not empty.
 */
export function terminalNotification(body: string, title: string | null, source: NotificationSource, onClick: () => void): NotifyRequest {
  const heading =
    [title, source.tab.oscTitle, source.tab.title, source.host?.name, source.host?.hostName].find((t) => t && t.trim() !== '') ?? '';
  return {
    title: heading,
    body,
    tag: notificationTag(source.hostId, source.tabId),
    hostId: source.hostId,
    tabId: source.tabId,
    onClick,
  };
}

// Opening the satellite windows. Inside the desktop program the backend owns
// the native windows; in browser mode they are named browser windows with the
// same names and addresses, raised again instead of reloaded when open.

import { App } from '../bridge/generated';
import { bridge } from '../bridge/runtime';
import { reportError } from '../errors';
import { currentWindowName, isDesktop } from '../shell';

export type HostArea = 'files' | 'notes' | 'monitor' | 'docker';

export type WindowRequest =
  | { kind: 'settings' }
  | { kind: 'monitor' }
  | { kind: 'new-connection' }
  | { kind: 'host-settings'; hostId: number; view?: string }
  | { kind: 'host-area'; hostId: number; area: HostArea | string };

export interface WindowTarget {
  name: string;
  address: string;
}

/** The name and address of a window; null for areas that get no window of their own. */
export function windowTarget(req: WindowRequest): WindowTarget | null {
  switch (req.kind) {
    case 'settings':
      return { name: 'settings', address: '/?win=settings' };
    case 'monitor':
      return { name: 'monitor', address: '/?win=monitor' };
    case 'new-connection':
      return { name: 'host-settings-new', address: '/?win=host-settings&new=1' };
    case 'host-settings': {
      const view = req.view ? `&view=${req.view}` : '';
      return { name: `host-settings-${req.hostId}`, address: `/?win=host-settings&host=${req.hostId}${view}` };
    }
    case 'host-area':
      if (req.area === 'docker') return null;
      return { name: `host-area-${req.hostId}-${req.area}`, address: `/?win=host-area&host=${req.hostId}&area=${req.area}` };
  }
}

/** What opening a browser window needs from the page (replaceable in tests). */
export interface BrowserWindows {
  open(name: string): Window | null;
  base(): string;
}

const realBrowser: BrowserWindows = {
  open: (name) => window.open('', name),
  base: () => window.location.href,
};

function isBlank(w: Window): boolean {
  try {
    return w.location.href === 'about:blank';
  } catch {
    // Not ours to read: leave it alone.
    return false;
  }
}

/**
 * Opens or raises a named browser window: a fresh one is sent to the
 * address, one that is already open keeps its page.
 */
export function openBrowserWindow(target: WindowTarget, browser: BrowserWindows = realBrowser): Window | null {
  const w = browser.open(target.name);
  if (!w) {
    console.warn(`the browser did not open window ${target.name}`);
    return null;
  }
  if (isBlank(w)) w.location.href = new URL(target.address, browser.base()).href;
  w.focus();
  return w;
}

function desktopOpen(req: WindowRequest): Promise<void> {
  switch (req.kind) {
    case 'settings':
      return App.OpenSettingsWindow();
    case 'monitor':
      return App.OpenMonitorWindow();
    case 'new-connection':
      return App.OpenNewConnectionWindow();
    case 'host-settings':
      return App.OpenHostSettingsWindow(req.hostId, req.view ?? '');
    case 'host-area':
      return App.OpenHostAreaWindow(req.hostId, req.area);
  }
}

/** Opens a satellite window, or brings it to the front when it is open. */
export async function openWindow(req: WindowRequest, browser: BrowserWindows = realBrowser): Promise<void> {
  if (isDesktop()) {
    try {
      await desktopOpen(req);
    } catch (e) {
      reportError(e);
    }
    return;
  }
  const target = windowTarget(req);
  if (target) openBrowserWindow(target, browser);
}

export const openSettingsWindow = () => openWindow({ kind: 'settings' });
export const openMonitorWindow = () => openWindow({ kind: 'monitor' });
export const openNewConnectionWindow = () => openWindow({ kind: 'new-connection' });
export const openHostSettingsWindow = (hostId: number, view = '') => openWindow({ kind: 'host-settings', hostId, view });
export const openHostAreaWindow = (hostId: number, area: HostArea) => openWindow({ kind: 'host-area', hostId, area });

/** Closes a host's satellite windows (settings and popped-out areas). */
export async function closeHostWindows(hostId: number): Promise<void> {
  try {
    await App.CloseHostWindows(hostId);
  } catch (e) {
    reportError(e);
  }
}

/**
 * Whether a "windows:close" payload names this window; "*" names every
 * window but the main one (what quitting closes).
 */
export function namedIn(data: unknown, name: string): boolean {
  if (name === '' || !Array.isArray(data)) return false;
  return data.some((n) => n === name || (n === '*' && name !== 'main'));
}

/**
 * In browser mode the backend asks satellite pages to close themselves with
 * "windows:close" and a list of window names. Returns the unsubscribe.
 */
export function closeWhenAsked(close: () => void = () => window.close()): () => void {
  if (isDesktop()) return () => undefined;
  return bridge().on('windows:close', (data) => {
    if (namedIn(data, currentWindowName())) close();
  });
}

// What a shell tab is called wherever it is listed (the tab strip, the
// protected-sessions panel, the close warning): the name given to its
// protected session, else a window title that says more than the host's
// name, else the last part of its directory, else its title.

import type { ShellTabState } from './tabKinds';

export interface LabelHost {
  name?: string;
  hostName?: string;
  cachedHostname?: string;
}

export interface ShellLabelInput {
  title: string;
  state: Partial<Pick<ShellTabState, 'tmuxLabel' | 'oscTitle' | 'cwd'>>;
}

export interface ShellLabelContext {
  /** The label kept locally from before labels lived on the session. */
  localLabel?: string;
  /** The remote home directory, when known. */
  home?: string;
}

function aliases(host: LabelHost | undefined): string[] {
  return [host?.name, host?.hostName, host?.cachedHostname].map((a) => (a ?? '').trim().toLowerCase()).filter((a) => a !== '');
}

/** The title names only the host (its name, address or reported host name, maybe after "user@"). */
function saysNothing(text: string, names: readonly string[]): boolean {
  const t = text.trim().toLowerCase();
  if (t === '') return true;
  return names.some((n) => t === n || t.endsWith(`@${n}`));
}

/** A window title reduced to what it says beyond the host, or null when it says nothing more. */
export function informativeTitle(title: string | undefined, host: LabelHost | undefined): string | null {
  const raw = (title ?? '').trim();
  if (raw === '') return null;
  const names = aliases(host);
  if (saysNothing(raw, names)) return null;
  const colon = raw.indexOf(':');
  if (colon > 0 && saysNothing(raw.slice(0, colon), names)) {
    const rest = raw.slice(colon + 1).trim();
    return saysNothing(rest, names) ? null : rest;
  }
  return raw;
}

/** The last part of a directory: "~" for the home directory, "/" for the root. */
export function directoryLabel(cwd: string | undefined, home?: string): string | null {
  if (!cwd) return null;
  const trim = (p: string) => (p.length > 1 ? p.replace(/\/+$/, '') || '/' : p);
  const dir = trim(cwd);
  if (home && dir === trim(home)) return '~';
  if (dir === '/') return '/';
  const last = dir.slice(dir.lastIndexOf('/') + 1);
  return last === '' ? null : last;
}

export function shellTabLabel(tab: ShellLabelInput, host: LabelHost | undefined, context: ShellLabelContext = {}): string {
  const named = (tab.state.tmuxLabel ?? context.localLabel ?? '').trim();
  if (named !== '') return named;
  return informativeTitle(tab.state.oscTitle, host) ?? directoryLabel(tab.state.cwd, context.home) ?? tab.title;
}

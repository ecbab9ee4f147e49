// What closing a host workspace would lose, listed for the confirmation.
// Protected shells are never listed: closing only detaches them.

import type { AnyHostTab, HostTab } from './tabKinds';

export interface CloseLossSources {
  /** The workspace's tabs in creation order. */
  tabs: readonly AnyHostTab[];
  /** A shell's name as its tab strip shows it. */
  shellLabel: (tab: HostTab<'shell'>) => string;
  /** The SSH session a shell tab is connected on, if any. */
  shellSessionId: (tabId: string) => string | null | undefined;
  /** Paths of files with unsaved edits in the file browser of a session. */
  unsavedPaths: (sessionId: string) => readonly string[];
}

/** The last non-empty segment of a remote path; the path itself when it has none. */
export function fileNameOf(path: string): string {
  return path.split('/').filter((s) => s !== '').at(-1) ?? path;
}

/**
 * The losses, in order: every plain shell by its label, then the file name of
 * every unsaved file in any SFTP session the workspace uses (its shells'
 * sessions, then those of its files and file tabs). Empty: close at once.
 */
export function workspaceCloseLabels({ tabs, shellLabel, shellSessionId, unsavedPaths }: CloseLossSources): string[] {
  const labels: string[] = [];
  const sessions: string[] = [];
  const useSession = (id: string | null | undefined): void => {
    if (id && !sessions.includes(id)) sessions.push(id);
  };
  for (const tab of tabs) {
    if (tab.kind !== 'shell') continue;
    if (tab.state.persistent !== true) labels.push(shellLabel(tab));
    useSession(shellSessionId(tab.id));
  }
  for (const tab of tabs) if (tab.kind === 'sftp' || tab.kind === 'filePreview') useSession(tab.state.sessionId);
  for (const session of sessions) {
    const seen = new Set<string>();
    for (const path of unsavedPaths(session)) {
      if (seen.has(path)) continue;
      seen.add(path);
      labels.push(fileNameOf(path));
    }
  }
  return labels;
}

/** How the confirmation names the host: its name, else user@address. */
export function workspaceCloseName(host: { name?: string; username?: string; hostName?: string }): string {
  const name = host.name?.trim();
  return name ? name : `${host.username ?? ''}@${host.hostName ?? ''}`;
}

// Which SFTP sessions end when tabs close. A files tab names its SSH session
// in its state; a shell's session comes from its connection.

import type { AnyHostTab } from './tabKinds';

export type ShellSession = (tabId: string) => string | null | undefined;

export interface SftpClosePlan {
  /** Files tabs that close along with the closing tab. */
  tabs: string[];
  /** The session whose SFTP ends, or null. */
  session: string | null;
}

function filesSession(tab: AnyHostTab): string {
  return tab.kind === 'sftp' && typeof tab.state.sessionId === 'string' ? tab.state.sessionId : '';
}

/**
 * What closing `closing` means for SFTP, given every other open tab. A shell
 * with a session takes the files tabs on that session with it and ends the
 * session's SFTP. A files tab ends its session's SFTP only when no other
 * files tab and no shell uses that session (the shell's terminal links and
 * the file tabs of its host read through it).
 */
export function sftpClosePlan(closing: AnyHostTab, others: Iterable<AnyHostTab>, shellSession: ShellSession): SftpClosePlan {
  const rest = [...others].filter((tab) => tab.id !== closing.id);
  if (closing.kind === 'shell') {
    const session = shellSession(closing.id) ?? '';
    if (session === '') return { tabs: [], session: null };
    return { tabs: rest.filter((tab) => filesSession(tab) === session).map((tab) => tab.id), session };
  }
  const session = filesSession(closing);
  if (session === '') return { tabs: [], session: null };
  const used = rest.some((tab) => filesSession(tab) === session || (tab.kind === 'shell' && shellSession(tab.id) === session));
  return { tabs: [], session: used ? null : session };
}

/** Every session a set of closing tabs holds SFTP on: their files tabs' and shells' sessions, each once. */
export function sftpSessionsOf(tabs: Iterable<AnyHostTab>, shellSession: ShellSession): string[] {
  const out = new Set<string>();
  for (const tab of tabs) {
    const session = tab.kind === 'shell' ? (shellSession(tab.id) ?? '') : filesSession(tab);
    if (session !== '') out.add(session);
  }
  return [...out];
}

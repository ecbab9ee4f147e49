// The name of a new protected session is stored on the session itself. The
// shell's start only asks the host to make the session, so the first attempt
// may come before tmux has it (and setting an option on a missing session
// fails quietly): set, read back, and try again a few times.

import type { TmuxSessionInfo } from '../bridge/models';

export interface LabelApi {
  TmuxSetSessionLabel(sessionId: string, tabUUID: string, label: string): Promise<void>;
  TmuxListSessions(sessionId: string): Promise<TmuxSessionInfo[]>;
}

export interface LabelRetry {
  attempts?: number;
  delayMs?: number;
  sleep?: (ms: number) => Promise<void>;
}

/** Whether the label could be stored (the session then lists with it). */
export async function labelNewSession(api: LabelApi, sessionId: string, tabUUID: string, label: string, retry: LabelRetry = {}): Promise<boolean> {
  const { attempts = 8, delayMs = 250, sleep = (ms) => new Promise((r) => setTimeout(r, ms)) } = retry;
  const want = label.trim();
  for (let i = 0; i < attempts; i++) {
    if (i > 0) await sleep(delayMs);
    await api.TmuxSetSessionLabel(sessionId, tabUUID, label).catch(() => undefined);
    const listed = await api.TmuxListSessions(sessionId).catch(() => null);
    if (listed?.some((s) => s.tabUUID === tabUUID && s.label === want)) return true;
  }
  return false;
}

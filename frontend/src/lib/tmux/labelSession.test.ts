import { describe, expect, it } from 'vitest';
import type { TmuxSessionInfo } from '../bridge/models';
import { labelNewSession } from './labelSession';

/** A host whose tmux makes the session after `ready` list calls. */
function host(ready: number, failSet = false) {
  const labels = new Map<string, string>();
  let lists = 0;
  const calls: string[] = [];
  const api = {
    async TmuxSetSessionLabel(_s: string, uuid: string, label: string) {
      calls.push('set');
      if (failSet) throw new Error('SSH_007: open failed');
      if (lists >= ready) labels.set(uuid, label.trim());
    },
    async TmuxListSessions(): Promise<TmuxSessionInfo[]> {
      calls.push('list');
      lists++;
      if (lists <= ready) return [];
      return [...labels].map(([tabUUID, label]) => ({ name: `korvane-${tabUUID}`, tabUUID, attached: true, createdAt: '', windows: 1, label, owner: '', foreign: false }));
    },
  };
  return { api, calls };
}

describe('labelNewSession', () => {
  const noWait = { sleep: async () => undefined };
  it.each<[string, number, boolean, boolean, number]>([
    // name, lists before the session exists, set fails, stored, set calls
    ['the session is there at once', 0, false, true, 1],
    ['the session appears after two tries', 2, false, true, 3],
    ['it never appears: gives up after the attempts', 99, false, false, 8],
    ['a failing set never counts as stored', 0, true, false, 8],
  ])('%s', async (_name, ready, failSet, stored, sets) => {
    const h = host(ready, failSet);
    expect(await labelNewSession(h.api, 's1', 'u1', ' deploy ', noWait)).toBe(stored);
    expect(h.calls.filter((c) => c === 'set')).toHaveLength(sets);
  });
});

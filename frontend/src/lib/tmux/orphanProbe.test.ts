import { describe, expect, it } from 'vitest';
import type { Host, TmuxSessionInfo } from '../bridge/models';
import { orphanCount, orphanProbeAction, tmuxUsable, type OrphanProbeAction, type OrphanProbeInput } from './orphanProbe';

const base: OrphanProbeInput = { sessionId: 's-1', connected: true, tmuxUsable: true, latch: null, revision: 0 };

describe('orphanProbeAction', () => {
  it.each<[string, Partial<OrphanProbeInput>, OrphanProbeAction]>([
    ['first probe of a session lists', {}, { kind: 'list', latch: 's-1#0' }],
    ['same session and revision keeps the listing', { latch: 's-1#0' }, { kind: 'keep' }],
    ['a new revision lists again', { latch: 's-1#0', revision: 1 }, { kind: 'list', latch: 's-1#1' }],
    ['a new session lists again', { latch: 's-1#0', sessionId: 's-2' }, { kind: 'list', latch: 's-2#0' }],
    ['no session at all forgets and resets the dismissal', { sessionId: null, latch: 's-1#0' }, { kind: 'forget', resetDismissal: true }],
    ['an empty session id is no session', { sessionId: '' }, { kind: 'forget', resetDismissal: true }],
    ['a session that is not connected forgets but keeps the dismissal', { connected: false }, { kind: 'forget', resetDismissal: false }],
    ['tmux not usable forgets but keeps the dismissal', { tmuxUsable: false }, { kind: 'forget', resetDismissal: false }],
  ])('%s', (_, over, expected) => {
    expect(orphanProbeAction({ ...base, ...over })).toEqual(expected);
  });
});

describe('tmuxUsable', () => {
  it.each<[Partial<Host>, boolean]>([
    [{ cachedTmux: 'yes' }, true],
    [{ cachedTmux: 'yes', tmuxEnabled: true }, true],
    [{ cachedTmux: 'yes', tmuxEnabled: false }, false],
    [{ cachedTmux: 'no' }, false],
    [{ cachedTmux: '' }, false],
    [{}, false],
  ])('%j → %s', (host, expected) => {
    expect(tmuxUsable(host)).toBe(expected);
  });
});

describe('orphanCount', () => {
  const s = (tabUUID: string, over: Partial<TmuxSessionInfo> = {}): TmuxSessionInfo => ({
    name: `korvane-${tabUUID}`,
    tabUUID,
    attached: false,
    createdAt: '2026-01-01T00:00:00Z',
    windows: 1,
    label: '',
    owner: '',
    foreign: false,
    ...over,
  });

  it.each<[string, TmuxSessionInfo[], string[], number]>([
    ['sessions with an open tab are not orphans', [s('a'), s('b')], ['a'], 1],
    // The tab ids given include those of every entry of the same machine, so a
    // host added twice shows no orphans for sessions open under the other entry.
    ['a tab under the twin entry counts as ours', [s('a'), s('b')], ['a', 'b'], 0],
    ['attached and foreign orphans are never counted', [s('a'), s('b', { attached: true }), s('c', { owner: 'x', foreign: true })], [], 1],
    ['an unstamped orphan counts', [s('a', { foreign: true })], [], 1],
    ['nothing listed', [], ['a'], 0],
  ])('%s', (_, sessions, own, expected) => {
    expect(orphanCount(sessions, new Set(own))).toBe(expected);
  });
});

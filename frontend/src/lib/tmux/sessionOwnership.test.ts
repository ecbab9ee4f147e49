import { describe, expect, it } from 'vitest';
import type { Host, TmuxSessionInfo } from '../bridge/models';
import { testHost } from '../../test-utils/hosts';
import {
  bulkRestorable,
  isChannelLimitError,
  needsTakeoverConfirm,
  sessionCaution,
  sessionTabOwner,
  type ProtectedTabRef,
  type SessionCaution,
} from './sessionOwnership';

function session(over: Partial<TmuxSessionInfo> = {}): TmuxSessionInfo {
  const tabUUID = over.tabUUID ?? 'u-1';
  return { name: `korvane-${tabUUID}`, tabUUID, attached: false, createdAt: '2026-01-01T00:00:00Z', windows: 1, label: '', owner: '', foreign: false, ...over };
}

describe('what taking a session costs', () => {
  it.each<[string, Partial<TmuxSessionInfo>, SessionCaution, boolean, boolean]>([
    // description, session, caution, bulk restorable, needs takeover confirm
    ['idle, ours', { owner: 'me' }, 'none', true, false],
    ['idle, unstamped', {}, 'none', true, false],
    ['idle, another installation', { owner: 'them', foreign: true }, 'foreign', false, false],
    ['attached, ours', { owner: 'me', attached: true }, 'attached', false, true],
    ['attached and foreign: attached comes first', { owner: 'them', foreign: true, attached: true }, 'attached', false, true],
    ['flagged foreign without an owner stamp is not foreign', { foreign: true, owner: '  ' }, 'none', true, false],
  ])('%s', (_, over, caution, bulk, confirm) => {
    const s = session(over);
    expect(sessionCaution(s)).toBe(caution);
    expect(bulkRestorable(s)).toBe(bulk);
    expect(needsTakeoverConfirm(s)).toBe(confirm);
  });
});

describe('sessionTabOwner', () => {
  // Two entries for one machine (same host key), one other machine, one entry of unknown identity.
  const here = testHost({ hostKeyFingerprint: 'SHA256:k1' });
  const twin = testHost({ hostKeyFingerprint: 'SHA256:k1' });
  const elsewhere = testHost({ hostKeyFingerprint: 'SHA256:k2' });
  const unknown = testHost();
  const hosts: Host[] = [here, twin, elsewhere, unknown];

  function tabs(layout: Record<number, ProtectedTabRef[]>): (hostId: number) => readonly ProtectedTabRef[] {
    return (id) => layout[id] ?? [];
  }

  it.each<[string, Partial<TmuxSessionInfo>, Record<number, ProtectedTabRef[]>, number | null]>([
    ['no tab anywhere', {}, {}, null],
    ['a tab in this workspace, even disconnected', {}, { [here.id]: [{ id: 'u-1', connected: false }] }, here.id],
    ['a tab under the other entry of the same machine', {}, { [twin.id]: [{ id: 'u-1', connected: false }] }, twin.id],
    [
      'this workspace is searched before the same machine',
      {},
      { [twin.id]: [{ id: 'u-1', connected: true }], [here.id]: [{ id: 'u-1', connected: false }] },
      here.id,
    ],
    ['another machine\'s tab does not count for an idle session', {}, { [elsewhere.id]: [{ id: 'u-1', connected: true }] }, null],
    ['another machine\'s disconnected tab does not count for an attached session', { attached: true }, { [unknown.id]: [{ id: 'u-1', connected: false }] }, null],
    ['an attached session shown by a connected tab of any entry', { attached: true }, { [unknown.id]: [{ id: 'u-1', connected: true }] }, unknown.id],
    [
      'the same machine comes before a connected tab elsewhere',
      { attached: true },
      { [unknown.id]: [{ id: 'u-1', connected: true }], [twin.id]: [{ id: 'u-1', connected: false }] },
      twin.id,
    ],
    ['other UUIDs do not match', { attached: true }, { [here.id]: [{ id: 'u-2', connected: true }] }, null],
  ])('%s', (_, over, layout, expected) => {
    expect(sessionTabOwner(session(over), here.id, hosts, tabs(layout))).toBe(expected);
  });

  it('an entry of unknown identity sees only its own tabs and connected ones for attached sessions', () => {
    const layout = { [here.id]: [{ id: 'u-1', connected: false }] };
    expect(sessionTabOwner(session(), unknown.id, hosts, tabs(layout))).toBeNull();
  });
});

describe('isChannelLimitError', () => {
  it.each<[string, boolean]>([
    ['list tmux sessions failed: channel open failed', true],
    ['kill tmux session failed: ssh: Open Failed (administratively prohibited)', true],
    ['ssh: rejected: connect failed', true],
    ['CHANNEL REJECTED', true],
    ['session not found', false],
    ['', false],
  ])('%j → %s', (message, expected) => {
    expect(isChannelLimitError(message)).toBe(expected);
  });
});

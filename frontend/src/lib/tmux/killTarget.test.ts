import { describe, expect, it } from 'vitest';
import { pickKillSession, type KillCarrier } from './killTarget';

const conn = (status: string, sessionId: string): KillCarrier => ({ status, sessionId });

describe('pickKillSession', () => {
  it.each<[string, KillCarrier | undefined, KillCarrier[], string | null]>([
    ['the tab\'s own live session', conn('connected', 's-tab'), [conn('connected', 's-other')], 's-tab'],
    ['the tab is down: another connected shell of the host', conn('disconnected', 's-tab'), [conn('error', 's-x'), conn('connected', 's-other')], 's-other'],
    ['the tab has no connection record', undefined, [conn('connected', 's-other')], 's-other'],
    ['a connected record without a session does not carry', conn('connected', ''), [conn('connected', ''), conn('connected', 's-2')], 's-2'],
    ['reconnecting connections do not carry', conn('reconnecting', 's-tab'), [conn('connecting', 's-1')], null],
    ['nothing connected', undefined, [], null],
  ])('%s', (_, tab, host, expected) => {
    expect(pickKillSession(tab, host)).toBe(expected);
  });
});

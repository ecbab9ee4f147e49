import { describe, expect, it } from 'vitest';
import { sftpClosePlan, sftpSessionsOf } from './sftpSessionUse';
import type { AnyHostTab } from './tabKinds';

const shell = (id: string): AnyHostTab => ({ id, hostId: 1, kind: 'shell', title: 'Terminal', closable: true, state: { cols: 80, rows: 24 } });
const files = (id: string, sessionId: string): AnyHostTab => ({ id, hostId: 1, kind: 'sftp', title: 'Files', closable: true, state: { sessionId, path: '/' } });
const notes = (id: string): AnyHostTab => ({ id, hostId: 1, kind: 'notes', title: 'Notes', closable: true, state: {} });

/** Shell tab → its session. */
const sessions: Record<string, string> = { sh1: 's1', sh2: 's2', sh3: '' };
const shellSession = (tabId: string) => sessions[tabId];

describe('sftpClosePlan', () => {
  it.each<[string, AnyHostTab, AnyHostTab[], { tabs: string[]; session: string | null }]>([
    ['closing the shell takes both files tabs on its session and ends its SFTP', shell('sh1'), [files('f1', 's1'), files('f2', 's1'), files('f3', 's2'), shell('sh2')], { tabs: ['f1', 'f2'], session: 's1' }],
    ['a shell without a session changes nothing', shell('sh3'), [files('f1', 's1')], { tabs: [], session: null }],
    ['closing one of two files tabs on a session keeps the session', files('f1', 's9'), [files('f2', 's9'), notes('n')], { tabs: [], session: null }],
    ['closing the last files tab on a session nobody else uses ends it', files('f1', 's9'), [files('f2', 's8'), notes('n')], { tabs: [], session: 's9' }],
    ['a files tab on the session of a live shell leaves the session to the shell', files('f1', 's1'), [shell('sh1')], { tabs: [], session: null }],
    ['a files tab that never had a session ends nothing', files('f1', ''), [], { tabs: [], session: null }],
    ['other kinds end nothing', notes('n'), [files('f1', 's1')], { tabs: [], session: null }],
  ])('%s', (_name, closing, others, expected) => {
    expect(sftpClosePlan(closing, [closing, ...others], shellSession)).toEqual(expected);
  });
});

describe('sftpSessionsOf', () => {
  it('names the sessions of shells and files tabs once each', () => {
    expect(sftpSessionsOf([shell('sh1'), files('f1', 's1'), files('f2', 's7'), shell('sh3'), notes('n')], shellSession)).toEqual(['s1', 's7']);
  });
});

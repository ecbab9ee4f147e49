import { describe, expect, it } from 'vitest';
import type { Host } from '../bridge/models';
import {
  bestConnectionState,
  cardName,
  containerDot,
  emptyReason,
  metaLine,
  monitorCardState,
  notesPreview,
  statusDot,
  statusPillKey,
  visibleHosts,
  type CardState,
} from './dashboardRules';

const host = (id: number, changes: Partial<Host> = {}): Host => ({
  id,
  name: `host${id}`,
  hostName: `h${id}.example`,
  port: 22,
  username: 'ann',
  authMethod: 'password',
  useAgent: false,
  x11Forwarding: false,
  sortOrder: 0,
  createdAt: '',
  updatedAt: '',
  ...changes,
});

describe('monitorCardState', () => {
  it.each<[boolean, boolean, boolean, boolean | undefined, CardState]>([
    [false, true, true, true, 'none'],
    [true, true, true, undefined, 'readings'],
    [true, false, true, false, 'readings'],
    [true, false, false, true, 'none'],
    [true, true, false, true, 'waiting'],
    [true, true, false, false, 'idle'],
    [true, true, false, undefined, 'none'],
  ])('enabled %s, connected %s, readings %s, active %s → %s', (enabled, connected, readings, active, state) =>
    expect(monitorCardState(enabled, connected, readings, active)).toBe(state),
  );
});

describe('connection state', () => {
  it.each<[string[], string]>([
    [[], 'disconnected'],
    [['error', 'connected', 'connecting'], 'connected'],
    [['reconnecting', 'connecting'], 'connecting'],
    [['error', 'reconnecting'], 'reconnecting'],
    [['disconnected', 'error'], 'error'],
  ])('the best of %j is %s', (states, best) => expect(bestConnectionState(states)).toBe(best));

  it.each<[string, string, string | null]>([
    ['connected', 'connected', null],
    ['connecting', 'busy', 'dashboard.statusConnecting'],
    ['reconnecting', 'busy', 'dashboard.statusReconnecting'],
    ['error', 'error', 'dashboard.statusError'],
    ['disconnected', 'off', 'dashboard.statusDisconnected'],
  ])('%s shows dot %s and pill %s', (state, dot, pill) => {
    expect(statusDot(state)).toBe(dot);
    expect(statusPillKey(state)).toBe(pill);
  });
});

describe('which hosts are listed', () => {
  const hosts = [host(1, { name: 'Alpha' }), host(2, { name: '', hostName: 'db.internal', username: 'Postgres' }), host(3, { name: 'gamma' })];
  const connected = (id: number) => id !== 3;

  it.each<[string, boolean, string, number[]]>([
    ['connected only', false, '', [1, 2]],
    ['all', true, '', [1, 2, 3]],
    ['search by name, any case', true, 'ALPHA', [1]],
    ['search by host name', true, 'db.int', [2]],
    ['search by user name', true, 'postgres', [2]],
    ['search among connected', false, 'gam', []],
  ])('%s', (_, showAll, search, ids) => expect(visibleHosts(hosts, connected, showAll, search).map((h) => h.id)).toEqual(ids));

  it.each<[boolean, boolean, string]>([
    [true, false, 'noMatches'],
    [true, true, 'noMatches'],
    [false, true, 'noConnections'],
    [false, false, 'noActive'],
  ])('empty while searching %s with all %s says %s', (searching, showAll, reason) => expect(emptyReason(searching, showAll)).toBe(reason));
});

describe('card texts', () => {
  it('names a host by its name, else user@host', () => {
    expect(cardName(host(1))).toBe('host1');
    expect(cardName(host(1, { name: '  ' }))).toBe('ann@h1.example');
  });

  it.each<[string | undefined, string]>([
    [undefined, ''],
    ['\n  \nfirst line\nsecond', 'first line'],
    ['x'.repeat(200), 'x'.repeat(200)],
    ['y'.repeat(201), `${'y'.repeat(197)}…`],
  ])('notes %j hover as %j', (notes, text) => expect(notesPreview(notes)).toBe(text));

  it.each<[Partial<Host>, string]>([
    [{}, 'ann@h1.example:22'],
    [{ port: 2222, cachedOsFamily: 'linux' }, 'ann@h1.example:2222 · linux'],
    [{ cachedOs: 'Debian 12', cachedOsFamily: 'linux', cachedArch: 'x86_64' }, 'ann@h1.example:22 · Debian 12 · x86_64'],
  ])('meta line of %j', (changes, text) => expect(metaLine(host(1, changes))).toBe(text));

  it.each<[string, string]>([
    ['running', 'running'],
    ['paused', 'paused'],
    ['restarting', 'busy'],
    ['exited', 'stopped'],
    ['created', 'stopped'],
  ])('container state %s has dot %s', (state, dot) => expect(containerDot(state)).toBe(dot));
});

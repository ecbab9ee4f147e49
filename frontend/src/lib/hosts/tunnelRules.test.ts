import { describe, expect, it } from 'vitest';
import { portFromField, remoteHostOrDefault, restoreFailureText, tunnelCountOf, type TunnelCount } from './tunnelRules';

describe('portFromField', () => {
  it.each<[string | number, number | undefined, number | null]>([
    ['8080', undefined, 8080],
    [' 443 ', undefined, 443],
    ['1', undefined, 1],
    ['65535', undefined, 65535],
    ['0', undefined, null],
    ['65536', undefined, null],
    ['80.5', undefined, null],
    ['-1', undefined, null],
    ['1e3', undefined, null],
    ['', undefined, null],
    ['http', undefined, null],
    [3000, undefined, 3000],
    ['1023', 1024, null],
    ['1024', 1024, 1024],
  ])('%j (from %s) → %s', (text, min, expected) => expect(portFromField(text, min)).toBe(expected));
});

describe('remoteHostOrDefault', () => {
  it.each([
    ['', 'localhost'],
    ['   ', 'localhost'],
    [' db.internal ', 'db.internal'],
  ])('%j → %s', (text, host) => expect(remoteHostOrDefault(text)).toBe(host));
});

describe('restoreFailureText', () => {
  it('names the local port, the target and the reason', () => {
    expect(restoreFailureText({ localPort: 5173, remoteHost: 'localhost', remotePort: 5173, reason: 'port 5173 is in use' })).toBe(
      'localhost:5173 → localhost:5173 — port 5173 is in use',
    );
  });
});

describe('tunnelCountOf', () => {
  it.each<[string, Record<string, number>, Record<string, number>, TunnelCount]>([
    ['a host with tunnels, one down', { '3': 2, '4': 1 }, { '3': 1 }, { open: 2, down: 1 }],
    ['a host without tunnels is absent', { '4': 1 }, {}, { open: 0, down: 0 }],
    ['more down than open is capped', { '3': 1 }, { '3': 4 }, { open: 1, down: 1 }],
    ['nonsense counts as none', { '3': -2 }, { '3': Number.NaN }, { open: 0, down: 0 }],
  ])('%s', (_, open, down, expected) => expect(tunnelCountOf(open, down, 3)).toEqual(expected));
});

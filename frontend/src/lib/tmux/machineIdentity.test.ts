import { describe, expect, it } from 'vitest';
import type { Host } from '../bridge/models';
import { testHost } from '../../test-utils/hosts';
import { isSameMachine, machineKey, sameMachineHosts } from './machineIdentity';

describe('machineKey', () => {
  it.each<[string, Partial<Host>, string | null]>([
    ['fingerprint wins over machine id', { hostKeyFingerprint: 'SHA256:abc', cachedMachineId: 'm1' }, 'fp:SHA256:abc'],
    ['machine id when no fingerprint', { cachedMachineId: ' m1 ' }, 'mid:m1'],
    ['blank fingerprint counts as unknown', { hostKeyFingerprint: '  ', cachedMachineId: 'm1' }, 'mid:m1'],
    ['nothing known', { cachedHostname: 'db-01' }, null],
    ['blank everything', { hostKeyFingerprint: '', cachedMachineId: ' ' }, null],
  ])('%s', (_, fields, expected) => {
    expect(machineKey(fields)).toBe(expected);
  });
});

describe('isSameMachine', () => {
  const byAddress = testHost({ hostName: '10.0.0.5', hostKeyFingerprint: 'SHA256:k1' });
  const byName = testHost({ hostName: 'db.example', hostKeyFingerprint: 'SHA256:k1' });
  const other = testHost({ hostName: 'web.example', hostKeyFingerprint: 'SHA256:k2' });
  const unknown = testHost({ hostName: 'db.example' });
  const unknownToo = testHost({ hostName: 'db.example' });
  const sameCachedName = testHost({ hostName: 'x', cachedHostname: 'db-01' });
  const sameCachedNameToo = testHost({ hostName: 'y', cachedHostname: 'db-01' });
  const midA = testHost({ cachedMachineId: 'abc' });
  const midB = testHost({ cachedMachineId: 'abc' });
  const fpAndMid = testHost({ hostKeyFingerprint: 'SHA256:k9', cachedMachineId: 'abc' });

  it.each<[string, Host, Host, boolean]>([
    ['one machine added twice with the same host key', byAddress, byName, true],
    ['different host keys', byAddress, other, false],
    ['the same entry, even of unknown identity', unknown, unknown, true],
    ['unknown identity on both sides, same address', unknown, unknownToo, false],
    ['unknown identity on one side', unknown, byName, false],
    ['known on the first side only', byName, unknown, false],
    ['the cached host name is never an identity', sameCachedName, sameCachedNameToo, false],
    ['equal machine ids', midA, midB, true],
    ['a fingerprint is not compared with a machine id', fpAndMid, midA, false],
  ])('%s', (_, a, b, expected) => {
    expect(isSameMachine(a, b)).toBe(expected);
  });
});

describe('sameMachineHosts', () => {
  it('puts the host first and adds only the entries of the same machine, each once', () => {
    const a = testHost({ hostKeyFingerprint: 'SHA256:k1' });
    const b = testHost({ hostKeyFingerprint: 'SHA256:k1' });
    const c = testHost({ hostKeyFingerprint: 'SHA256:k2' });
    expect(sameMachineHosts(a, [c, b, a, b]).map((h) => h.id)).toEqual([a.id, b.id]);
  });

  it('an entry of unknown identity has only itself', () => {
    const a = testHost();
    expect(sameMachineHosts(a, [a, testHost(), testHost()]).map((h) => h.id)).toEqual([a.id]);
  });
});

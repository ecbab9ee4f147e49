import { describe, expect, it } from 'vitest';
import { WHATS_NEW_SETTING, checkWhatsNew, isNewerVersion, whatsNewDecision } from './whatsNewService';

describe('isNewerVersion', () => {
  it.each([
    ['1.10.0', '1.9.0', true],
    ['1.9.0', '1.10.0', false],
    ['1.9.0', '1.9.0', false],
    ['2.0.0', '1.99.99', true],
    ['v1.2.4', '1.2.3', true],
    ['1.2.4-beta.1', 'v1.2.3', true],
    ['1.2', '1.1.0', false],
    ['dev', '1.0.0', false],
    ['1.0.1', 'unknown', false],
  ])('%s after %s → %s', (running, seen, newer) => {
    expect(isNewerVersion(running, seen)).toBe(newer);
  });
});

describe('whatsNewDecision', () => {
  it.each([
    ['update', '1.9.0', '1.10.0', { announce: true, store: true }],
    ['first start', '', '1.10.0', { announce: false, store: true }],
    ['same version', '1.10.0', '1.10.0', { announce: false, store: false }],
    ['downgrade', '1.10.0', '1.9.0', { announce: false, store: true }],
    ['unparsable running version', '1.9.0', 'dev-build', { announce: false, store: true }],
    ['no running version', '1.9.0', '', { announce: false, store: false }],
  ])('%s', (_name, stored, running, decision) => {
    expect(whatsNewDecision(stored, running)).toEqual(decision);
  });
});

/** Settings in memory, with optional failures. */
function settings(initial: Record<string, string>, fail: { get?: boolean; set?: boolean } = {}) {
  const values = { ...initial };
  const writes: Array<[string, string]> = [];
  return {
    values,
    writes,
    get: async (key: string) => {
      if (fail.get) throw new Error('DB_002: gone');
      return values[key] ?? '';
    },
    set: async (key: string, value: string) => {
      writes.push([key, value]);
      if (fail.set) throw new Error('DB_001: read-only');
      values[key] = value;
    },
  };
}

describe('checkWhatsNew', () => {
  it('announces an update once, then not at the next start', async () => {
    const s = settings({ [WHATS_NEW_SETTING]: '1.9.0' });
    expect(await checkWhatsNew('1.10.0', s)).toBe(true);
    expect(s.values[WHATS_NEW_SETTING]).toBe('1.10.0');
    expect(await checkWhatsNew('1.10.0', s)).toBe(false);
    expect(s.writes).toHaveLength(1);
  });

  it('on a first start shows nothing but stores the version', async () => {
    const s = settings({});
    expect(await checkWhatsNew('1.10.0', s)).toBe(false);
    expect(s.writes).toEqual([[WHATS_NEW_SETTING, '1.10.0']]);
  });

  it('a failed read does nothing; a failed write still announces', async () => {
    const unreadable = settings({ [WHATS_NEW_SETTING]: '1.9.0' }, { get: true });
    expect(await checkWhatsNew('1.10.0', unreadable)).toBe(false);
    expect(unreadable.writes).toEqual([]);
    const readOnly = settings({ [WHATS_NEW_SETTING]: '1.9.0' }, { set: true });
    expect(await checkWhatsNew('1.10.0', readOnly)).toBe(true);
  });
});

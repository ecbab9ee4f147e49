import { describe, expect, it } from 'vitest';
import { lookup, t } from './index';

describe('t', () => {
  it.each([
    ['errors.SSH_003', 'Connection timeout'],
    ['errors.KEY_002', 'Invalid passphrase'],
    ['errors.NOPE_123', 'errors.NOPE_123'],
    // a branch of the catalogue is not a message
    ['errors', 'errors'],
    ['errors.SSH_003.more', 'errors.SSH_003.more'],
    ['', ''],
    ['errors.toString', 'errors.toString'],
  ])('%s → %s', (key, text) => {
    expect(t(key)).toBe(text);
  });
});

describe('lookup', () => {
  it('walks nested catalogues and reports a miss as undefined', () => {
    const catalog = { a: { b: { c: 'deep' } }, top: 'flat' };
    expect(lookup(catalog, 'a.b.c')).toBe('deep');
    expect(lookup(catalog, 'top')).toBe('flat');
    expect(lookup(catalog, 'a.b')).toBeUndefined();
    expect(lookup(catalog, 'a.x.c')).toBeUndefined();
  });
});

import { describe, expect, it } from 'vitest';
import { countBadge } from './countBadge';

describe('countBadge', () => {
  it.each([
    [0, ''],
    [-1, ''],
    [1, '1'],
    [99, '99'],
    [100, '99+'],
    [1234, '99+'],
  ])('%i → %j', (n, text) => {
    expect(countBadge(n)).toBe(text);
  });
});

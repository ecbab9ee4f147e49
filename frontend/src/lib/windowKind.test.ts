import { describe, expect, it } from 'vitest';
import { windowKind } from './windowKind';

describe('windowKind', () => {
  it.each([
    ['', 'main'],
    ['?', 'main'],
    ['?win=settings', 'settings'],
    ['?win=monitor', 'monitor'],
    ['?win=host-settings', 'host-settings'],
    ['?host=3&win=host-area', 'host-area'],
    ['win=monitor', 'monitor'],
    ['?win=main', 'main'],
    ['?win=Settings', 'main'],
    ['?win=', 'main'],
    ['?win=toString', 'main'],
  ])('%j → %s', (search, kind) => {
    expect(windowKind(search)).toBe(kind);
  });
});

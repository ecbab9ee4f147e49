import { describe, expect, it } from 'vitest';
import { BUILT_IN_MAX_TERMINALS, shellBlock, terminalLimit } from './terminalLimit';

describe('terminalLimit', () => {
  it.each([
    { host: undefined, global: undefined, limit: 8, why: 'nothing configured' },
    { host: null, global: '', limit: 8, why: 'empty setting' },
    { host: 0, global: 0, limit: 8, why: 'zero means not set in both places' },
    { host: 0, global: '12', limit: 12, why: 'host 0 falls through to the setting' },
    { host: -3, global: '5', limit: 5, why: 'negative host value is not set' },
    { host: 4, global: '12', limit: 4, why: 'host value wins' },
    { host: 1, global: 20, limit: 1, why: 'a limit of one is a limit' },
    { host: 3.9, global: undefined, limit: 3, why: 'fraction rounded down' },
    { host: undefined, global: '6.7', limit: 6, why: 'fractional setting rounded down' },
    { host: 0.5, global: '2', limit: 2, why: 'below one after rounding is not set' },
    { host: undefined, global: '0.9', limit: 8, why: 'setting below one is not set' },
    { host: undefined, global: '-1', limit: 8, why: 'negative setting' },
    { host: undefined, global: 'many', limit: 8, why: 'unreadable setting' },
    { host: undefined, global: ' 10 ', limit: 10, why: 'setting with spaces' },
    { host: NaN, global: undefined, limit: 8, why: 'NaN host value' },
    { host: Infinity, global: '3', limit: 3, why: 'infinite host value' },
  ])('host $host, setting $global: $limit ($why)', ({ host, global, limit }) => {
    expect(terminalLimit(host, global)).toBe(limit);
  });

  it('has the built-in value 8', () => {
    expect(BUILT_IN_MAX_TERMINALS).toBe(8);
  });
});

describe('shellBlock', () => {
  it.each([
    { count: 0, limit: 8, connected: true, block: null },
    { count: 7, limit: 8, connected: true, block: null },
    { count: 8, limit: 8, connected: true, block: { key: 'workspace.terminalLimitReached', values: { max: 8 } } },
    { count: 9, limit: 8, connected: true, block: { key: 'workspace.terminalLimitReached', values: { max: 8 } } },
    { count: 0, limit: 8, connected: false, block: { key: 'workspace.connectFirst' } },
    { count: 8, limit: 8, connected: false, block: { key: 'workspace.connectFirst' } },
  ])('$count of $limit, connected $connected', ({ count, limit, connected, block }) => {
    expect(shellBlock(count, limit, connected)).toEqual(block);
  });
});

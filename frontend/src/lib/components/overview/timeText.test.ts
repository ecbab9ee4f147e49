import { afterEach, describe, expect, it } from 'vitest';
import { formatDate, setLocale } from '../../../i18n';
import { agoParts, connectionTime, formatDuration, stampMs, timeOfDay } from './timeText';

afterEach(() => setLocale('en'));

describe('formatDuration', () => {
  it.each<[number, string]>([
    [0, '0s'],
    [-5, '0s'],
    [Number.NaN, '0s'],
    [Number.POSITIVE_INFINITY, '0s'],
    [0.9, '0s'],
    [42, '42s'],
    [59, '59s'],
    [59.99, '59s'],
    [60, '1m'],
    [185, '3m 5s'],
    [3599, '59m 59s'],
    [3600, '1h'],
    [3659, '1h'],
    [8040, '2h 14m'],
    [8059, '2h 14m'],
    [100 * 3600 + 60, '100h 1m'],
  ])('%s s is %j', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe('agoParts', () => {
  const MIN = 60_000;
  it.each<[string, number, ReturnType<typeof agoParts>]>([
    ['under a minute', 59_999, null],
    ['in the future (a clock that is behind)', -5 * MIN, null],
    ['one minute', MIN, { n: 1, unit: 'minute' }],
    ['59 minutes', 59 * MIN + 59_000, { n: 59, unit: 'minute' }],
    ['one hour', 60 * MIN, { n: 1, unit: 'hour' }],
    ['23 hours 59 minutes', (24 * 60 - 1) * MIN, { n: 23, unit: 'hour' }],
    ['a day', 24 * 60 * MIN, { n: 1, unit: 'day' }],
    ['40 days', 40 * 24 * 60 * MIN + 5 * MIN, { n: 40, unit: 'day' }],
    ['nothing sensible', Number.NaN, null],
  ])('%s', (_name, elapsed, expected) => {
    expect(agoParts(elapsed)).toEqual(expected);
  });
});

describe('connectionTime', () => {
  const now = Date.parse('2026-03-10T12:00:00Z');
  it.each<[string, number | null, string | undefined, ReturnType<typeof connectionTime>]>([
    ['connected: since the earliest connect', now - 90_000, '2026-03-01T08:00:00Z', { kind: 'since', at: now - 90_000, seconds: 90 }],
    ['not connected, connected before', null, '2026-03-10T11:00:00Z', { kind: 'last', at: now - 3_600_000, elapsedMs: 3_600_000 }],
    ['never connected', null, undefined, { kind: 'never' }],
    ['an unreadable stamp counts as never', null, 'yesterday', { kind: 'never' }],
  ])('%s', (_name, since, last, expected) => {
    expect(connectionTime(since, last, now)).toEqual(expected);
  });

  it('reads stamps as RFC 3339', () => {
    expect(stampMs('2026-03-10T11:00:00Z')).toBe(Date.parse('2026-03-10T11:00:00Z'));
    expect(stampMs('')).toBeNull();
  });
});

describe('timeOfDay', () => {
  it('is the time alone today and has the short date in front on another day', () => {
    setLocale('de');
    const now = new Date(2026, 2, 10, 18, 0);
    const morning = new Date(2026, 2, 10, 9, 5);
    const yesterday = new Date(2026, 2, 9, 23, 59);
    const time = (d: Date) => formatDate(d, { timeStyle: 'short' });
    expect(timeOfDay(morning, now)).toBe(time(morning));
    expect(timeOfDay(morning, now)).toBe('09:05');
    expect(timeOfDay(yesterday, now)).toBe(`${formatDate(yesterday)} ${time(yesterday)}`);
    expect(timeOfDay(yesterday, now)).toContain('09.03.');
  });
});

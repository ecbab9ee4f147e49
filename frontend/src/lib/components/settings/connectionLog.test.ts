import { describe, expect, it, vi } from 'vitest';
import type { ConnectionLogEntry, ConnectionReport } from '../../bridge/models';
import { RECENT_LIMIT, exportReport, formatDuration, recentEntries, stampDate, userText } from './connectionLog';

const entry = (i: number): ConnectionLogEntry => ({ sessionId: `s${i}`, host: 'web', address: 'ann@web:22', started: '2026-12-16T08:00:00Z' });

describe('the report tab', () => {
  it.each<[number, string]>([
    [3599, '59m 59s'],
    [3600, '1h'],
    [8040, '2h 14m'],
    [59, '59s'],
    [0, '0s'],
    [-5, '0s'],
    [Number.NaN, '0s'],
  ])('a duration of %d s reads %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it.each<[Partial<ConnectionLogEntry>, string]>([
    [{ localUser: 'ann', user: 'root' }, 'ann → root'],
    [{ localUser: 'ann' }, 'ann'],
    [{ user: 'root' }, 'root'],
    [{ localUser: ' ', user: '' }, ''],
  ])('users %j read %j', (users, text) => {
    expect(userText(users)).toBe(text);
  });

  it.each<[number, number]>([
    [0, 0],
    [10, 10],
    [RECENT_LIMIT, RECENT_LIMIT],
    [RECENT_LIMIT + 7, RECENT_LIMIT],
  ])('of %d entries the newest %d are listed, newest first', (n, listed) => {
    const report: ConnectionReport = { entries: Array.from({ length: n }, (_, i) => entry(i)), hosts: [] };
    const shown = recentEntries(report);
    expect(shown).toHaveLength(listed);
    if (listed > 0) expect(shown[0]?.sessionId).toBe('s0');
  });

  it.each<[string | undefined, number | null]>([
    ['2026-12-16T08:00:00Z', Date.UTC(2026, 11, 16, 8)],
    ['', null],
    [undefined, null],
    ['yesterday', null],
  ])('the stamp %j', (stamp, ms) => {
    expect(stampDate(stamp)?.getTime() ?? null).toBe(ms);
  });

  it.each([true, false])('the export (desktop %s)', async (desktop) => {
    const deps = {
      desktop,
      exportNative: vi.fn(async () => '/home/ann/korvane-connections-2026-12-16.csv'),
      prepareDownload: vi.fn(async () => '/download/t0k/korvane-connections-2026-12-16.csv'),
      download: vi.fn(),
    };
    const written = await exportReport(deps);
    if (desktop) {
      expect(written).toBe('/home/ann/korvane-connections-2026-12-16.csv');
      expect(deps.download).not.toHaveBeenCalled();
    } else {
      expect(written).toBe('korvane-connections-2026-12-16.csv');
      expect(deps.download).toHaveBeenCalledWith('/download/t0k/korvane-connections-2026-12-16.csv', 'korvane-connections-2026-12-16.csv');
    }
  });
});

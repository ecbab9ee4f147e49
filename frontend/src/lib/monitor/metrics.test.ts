import { describe, expect, it } from 'vitest';
import { toMetricsUpdate, toMonitorStatus } from './metrics';
import { reading } from './fixtures/readings';

describe('event data', () => {
  it('a reading as the backend sends it comes through unchanged', () => {
    const sent = reading(4);
    expect(toMetricsUpdate(JSON.parse(JSON.stringify(sent)))).toEqual(sent);
  });

  it('missing or malformed fields read as empty, not as a failure', () => {
    expect(toMetricsUpdate({ hostId: 4, cpuUsagePercent: 'x', disks: [null, { mount: '/' }], network: 'none' })).toEqual({
      hostId: 4,
      version: '',
      os: '',
      arch: '',
      cpuUsagePercent: 0,
      memory: { total_bytes: 0, used_bytes: 0, free_bytes: 0, percent: 0 },
      disks: [{ device: '', mount: '/', fstype: '', totalBytes: 0, usedBytes: 0, freeBytes: 0, usedPct: 0, readBytesS: 0, writeBytesS: 0 }],
      network: [],
      timestamp: 0,
    });
  });

  it.each<[string, unknown]>([
    ['nothing', undefined],
    ['a list', [1]],
    ['no host id', { cpuUsagePercent: 3 }],
  ])('%s is not a reading', (_, data) => expect(toMetricsUpdate(data)).toBeNull());

  it.each<[unknown, unknown]>([
    [{ hostId: 3, state: 'polling' }, { hostId: 3, state: 'polling' }],
    [{ hostId: 3, state: 'error', message: 'no usable path' }, { hostId: 3, state: 'error', message: 'no usable path' }],
    [{ hostId: 3, state: 'stale', message: '' }, { hostId: 3, state: 'stale' }],
    [{ hostId: 3, state: 'running' }, null],
    ['polling', null],
  ])('status %j reads as %j', (data, status) => expect(toMonitorStatus(data)).toEqual(status));
});

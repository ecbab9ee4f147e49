// The readings and states the backend's monitoring service sends for a host
// ("monitor:update:<hostId>", "monitor:status:<hostId>"), and the decoders
// that turn an event's data into them. Event data comes from another process:
// anything not shaped like a reading is dropped rather than half-shown.

import type { DiskRateStat, MetricsUpdate, MonitorMemStats, MonitorStatus, NetRateStat } from '../bridge/models';

export type { DiskRateStat, MetricsUpdate, MonitorStatus, NetRateStat };
export type MemoryStat = MonitorMemStats;

export const MONITOR_STATES = ['deploying', 'polling', 'stale', 'stopped', 'error'] as const;
export type MonitorState = (typeof MONITOR_STATES)[number];

type Loose = Record<string, unknown>;

const isObject = (v: unknown): v is Loose => v !== null && typeof v === 'object' && !Array.isArray(v);
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const list = (v: unknown): Loose[] => (Array.isArray(v) ? v.filter(isObject) : []);

/** A reading from event data; null when the data is not a reading. */
export function toMetricsUpdate(data: unknown): MetricsUpdate | null {
  if (!isObject(data) || typeof data['hostId'] !== 'number') return null;
  const mem = isObject(data['memory']) ? data['memory'] : {};
  return {
    hostId: data['hostId'],
    version: str(data['version']),
    os: str(data['os']),
    arch: str(data['arch']),
    cpuUsagePercent: num(data['cpuUsagePercent']),
    memory: {
      total_bytes: num(mem['total_bytes']),
      used_bytes: num(mem['used_bytes']),
      free_bytes: num(mem['free_bytes']),
      percent: num(mem['percent']),
    },
    disks: list(data['disks']).map((d) => ({
      device: str(d['device']),
      mount: str(d['mount']),
      fstype: str(d['fstype']),
      totalBytes: num(d['totalBytes']),
      usedBytes: num(d['usedBytes']),
      freeBytes: num(d['freeBytes']),
      usedPct: num(d['usedPct']),
      readBytesS: num(d['readBytesS']),
      writeBytesS: num(d['writeBytesS']),
    })),
    network: list(data['network']).map((n) => ({
      interface: str(n['interface']),
      type: str(n['type']),
      recvBytesS: num(n['recvBytesS']),
      sentBytesS: num(n['sentBytesS']),
    })),
    timestamp: num(data['timestamp']),
  };
}

/** A status from event data; null when the state is not one of the five. */
export function toMonitorStatus(data: unknown): MonitorStatus | null {
  if (!isObject(data)) return null;
  const state = data['state'];
  if (!MONITOR_STATES.includes(state as MonitorState)) return null;
  const message = str(data['message']);
  return { hostId: num(data['hostId']), state: state as MonitorState, ...(message ? { message } : {}) };
}

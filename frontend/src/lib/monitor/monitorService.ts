// The page's way to a host's monitoring: the backend's MonitorService
// operations and the per-host events it sends.

import { App, MonitorService } from '../bridge/generated';
import { bridge } from '../bridge/runtime';
import { describeError, parseBridgeError, type Translate } from '../errors';
import { toMetricsUpdate, toMonitorStatus, type MetricsUpdate, type MonitorStatus } from './metrics';

export const updateEvent = (hostId: number) => `monitor:update:${hostId}`;
export const statusEvent = (hostId: number) => `monitor:status:${hostId}`;

/** Monitoring's failures are plain texts and are shown as they are; a coded failure gets its catalogue text. */
export function monitorErrorText(error: unknown, t: Translate): string {
  const parsed = parseBridgeError(error);
  return parsed.code === 'SYS_000' ? parsed.message : describeError(parsed, t);
}

export const monitorService = {
  start: (hostId: number, sessionId: string) => MonitorService.MonitorStart(hostId, sessionId),
  stop: (hostId: number) => MonitorService.MonitorStop(hostId),
  isActive: (hostId: number) => MonitorService.MonitorIsActive(hostId),
  connectedHostIds: () => App.GetConnectedHostIDs(),

  /** The host's readings; data that is not a reading is dropped. */
  onUpdate(hostId: number, fn: (update: MetricsUpdate) => void): () => void {
    return bridge().on(updateEvent(hostId), (data) => {
      const update = toMetricsUpdate(data);
      if (update) fn(update);
    });
  },

  /** The host's state changes; data without a known state is dropped. */
  onStatus(hostId: number, fn: (status: MonitorStatus) => void): () => void {
    return bridge().on(statusEvent(hostId), (data) => {
      const status = toMonitorStatus(data);
      if (status) fn(status);
    });
  },
};

export type MonitorServiceApi = typeof monitorService;

// The page's way to a host's Docker daemon: one function per operation of
// the backend's DockerService, saving a host's watched containers (a host
// record operation), and the events and byte streams the service sends.
//
// Byte streams: a container shell's output comes as the stream kind
// "docker:exec" with the stream id "docker:exec:<key>", a log as
// "docker:log" with the id "docker:log:<hostId>:<containerId>". Every byte
// received is owed an acknowledgement, or the backend stops sending.

import { App, DockerService } from '../bridge/generated';
import type { ContainerStats, DockerInfo } from '../bridge/models';
import { bridge } from '../bridge/runtime';
import { describeError, parseBridgeError, type Translate } from '../errors';

/** Docker's failures are plain texts and are shown as they are; a coded failure gets its catalogue text. */
export function dockerErrorText(error: unknown, t: Translate): string {
  const parsed = parseBridgeError(error);
  return parsed.code === 'SYS_000' ? parsed.message : describeError(parsed, t);
}

export const dockerService = {
  checkAvailable: (hostId: number, sessionId: string) => DockerService.CheckDockerAvailable(hostId, sessionId),
  listContainers: (hostId: number, sessionId: string, all: boolean) => DockerService.DockerListContainers(hostId, sessionId, all),
  start: (hostId: number, sessionId: string, id: string) => DockerService.DockerStartContainer(hostId, sessionId, id),
  stop: (hostId: number, sessionId: string, id: string) => DockerService.DockerStopContainer(hostId, sessionId, id),
  pause: (hostId: number, sessionId: string, id: string) => DockerService.DockerPauseContainer(hostId, sessionId, id),
  unpause: (hostId: number, sessionId: string, id: string) => DockerService.DockerUnpauseContainer(hostId, sessionId, id),
  disconnect: (hostId: number) => DockerService.DockerDisconnect(hostId),
  streamLogs: (hostId: number, sessionId: string, containerId: string, tail: string) =>
    DockerService.DockerStreamLogs(hostId, sessionId, containerId, tail),
  stopLogs: (hostId: number, containerId: string) => DockerService.DockerStopLogs(hostId, containerId),
  startStats: (hostId: number, sessionId: string, intervalMs: number) => DockerService.DockerStartStats(hostId, sessionId, intervalMs),
  stopStats: (hostId: number) => DockerService.DockerStopStats(hostId),
  lastStats: (hostId: number) => DockerService.DockerGetLastStats(hostId),
  execShell: (hostId: number, sessionId: string, containerId: string, shell: string, cols: number, rows: number, streamId: string) =>
    DockerService.DockerExecShell(hostId, sessionId, containerId, shell, cols, rows, streamId),
  execWrite: (key: string, data: string) => DockerService.DockerExecWrite(key, data),
  execResize: (hostId: number, sessionId: string, key: string, cols: number, rows: number) =>
    DockerService.DockerExecResize(hostId, sessionId, key, cols, rows),
  execStop: (key: string) => DockerService.DockerExecStop(key),
  saveWatched: (hostId: number, names: string[]) => App.SaveHostWatchedContainers(hostId, names),
  getSetting: (key: string) => App.GetSetting(key),
  setSetting: (key: string, value: string) => App.SetSetting(key, value),

  onAvailable(hostId: number, fn: (info: DockerInfo) => void): () => void {
    return bridge().on(`docker:available:${hostId}`, (data) => fn(data as DockerInfo));
  },
  onStats(hostId: number, fn: (stats: Record<string, ContainerStats>) => void): () => void {
    return bridge().on(`docker:stats:${hostId}`, (data) => fn((data ?? {}) as Record<string, ContainerStats>));
  },
  /** "docker:watched-changed" carries [hostId, names]. */
  onWatchedChanged(fn: (hostId: number, names: string[]) => void): () => void {
    return bridge().on('docker:watched-changed', (data) => {
      if (!Array.isArray(data)) return;
      const [hostId, names] = data as [unknown, unknown];
      if (typeof hostId === 'number') fn(hostId, Array.isArray(names) ? names.filter((n): n is string => typeof n === 'string') : []);
    });
  },

  /** A container's log bytes; the consumer acknowledges them with `ack`. */
  onLogBytes(hostId: number, containerId: string, fn: (bytes: Uint8Array) => void): () => void {
    const id = `docker:log:${hostId}:${containerId}`;
    return bridge().onStream('docker:log', (streamId, bytes) => {
      if (streamId === id) fn(bytes);
    });
  },
  onLogEnd(hostId: number, containerId: string, fn: () => void): () => void {
    return bridge().on(`docker:log:${hostId}:${containerId}:eof`, () => fn());
  },
  logStreamId: (hostId: number, containerId: string) => `docker:log:${hostId}:${containerId}`,

  /** A container shell's output bytes; the consumer acknowledges them with `ack`. */
  onExecBytes(key: string, fn: (bytes: Uint8Array) => void): () => void {
    const id = `docker:exec:${key}`;
    return bridge().onStream('docker:exec', (streamId, bytes) => {
      if (streamId === id) fn(bytes);
    });
  },
  /** The exit code, −1 when unknown; it arrives after the last output. */
  onExecClosed(key: string, fn: (code: number) => void): () => void {
    return bridge().on(`docker:exec:closed:${key}`, (data) => fn(typeof data === 'number' ? data : -1));
  },
  execStreamId: (key: string) => `docker:exec:${key}`,

  ack(streamId: string, bytes: number): void {
    if (bytes > 0) bridge().ack(streamId, bytes);
  },
};

export type DockerServiceApi = typeof dockerService;

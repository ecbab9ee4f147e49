// The rules of the Docker views: which containers are listed and in what
// order, how a row shows its ports, status and statistics, which buttons it
// offers, the tab ids of container tabs, and what a closed container shell
// means. Plain functions, no DOM and no bridge.

import type { ContainerPort, ContainerStats } from '../bridge/models';

/** The fields of a container the list works with. */
export interface ContainerLike {
  name: string;
  state: string;
  createdAt: number;
}

export type SortKey = 'name' | 'state' | 'created';
export type SortDir = 'asc' | 'desc';

export interface SortOrder {
  key: SortKey;
  dir: SortDir;
}

export const DEFAULT_SORT: SortOrder = { key: 'state', dir: 'desc' };

const STATE_RANK: Readonly<Record<string, number>> = { running: 4, restarting: 3, paused: 2, created: 1 };

export function stateRank(state: string): number {
  return STATE_RANK[state] ?? 0;
}

/** Listed while "show stopped" is off. */
const ACTIVE_STATES: ReadonlySet<string> = new Set(['running', 'paused', 'restarting']);

/** Ascending order by the key: names alphabetical, state rank low to high, oldest first. */
function ascending(key: SortKey, a: ContainerLike, b: ContainerLike): number {
  switch (key) {
    case 'name':
      return a.name.localeCompare(b.name);
    case 'state':
      return stateRank(a.state) - stateRank(b.state);
    case 'created':
      return a.createdAt - b.createdAt;
  }
}

/**
 * The containers to list, filtered and sorted. Descending puts the higher
 * state rank and the newer container first, so the default (state,
 * descending) lists the running ones at the top.
 */
export function visibleContainers<T extends ContainerLike>(list: readonly T[], showStopped: boolean, order: SortOrder): T[] {
  const shown = showStopped ? [...list] : list.filter((c) => ACTIVE_STATES.has(c.state));
  const sign = order.dir === 'asc' ? 1 : -1;
  return shown.sort((a, b) => sign * ascending(order.key, a, b));
}

/** A click on a column header: the same key flips, another key starts in its natural direction. */
export function nextSort(current: SortOrder, key: SortKey): SortOrder {
  if (current.key === key) return { key, dir: current.dir === 'asc' ? 'desc' : 'asc' };
  return { key, dir: key === 'name' ? 'asc' : 'desc' };
}

export function sortArrow(current: SortOrder, key: SortKey): string {
  if (current.key !== key) return '↕';
  return current.dir === 'asc' ? '↑' : '↓';
}

/** Labels of the published ports: "public:private" (+"/udp"), each once, by public port then label. */
export function publicPorts(ports: readonly ContainerPort[] | null | undefined): string[] {
  const byLabel = new Map<string, number>();
  for (const p of ports ?? []) {
    if (!p.publicPort) continue;
    const label = `${p.publicPort}:${p.privatePort}${p.type === 'udp' ? '/udp' : ''}`;
    if (!byLabel.has(label)) byLabel.set(label, p.publicPort);
  }
  return [...byLabel.entries()]
    .sort(([la, pa], [lb, pb]) => pa - pb || (la < lb ? -1 : la > lb ? 1 : 0))
    .map(([label]) => label);
}

export const MAX_PORT_BADGES = 3;

/** The badges a row shows and those folded into "+n". */
export function portBadges(labels: readonly string[]): { shown: string[]; rest: string[] } {
  return { shown: labels.slice(0, MAX_PORT_BADGES), rest: labels.slice(MAX_PORT_BADGES) };
}

export type StatusChip = 'healthy' | 'unhealthy' | 'starting' | 'paused';

const CHIPS: Readonly<Record<string, StatusChip>> = {
  healthy: 'healthy',
  unhealthy: 'unhealthy',
  'health: starting': 'starting',
  paused: 'paused',
};

/** The status text without a trailing health or pause word, and that word as a chip. */
export function splitStatus(status: string): { text: string; chip: StatusChip | null } {
  const m = /^(.*?)\s*\(([^()]*)\)\s*$/.exec(status);
  const chip = m ? CHIPS[(m[2] ?? '').trim().toLowerCase()] : undefined;
  if (!m || !chip) return { text: status, chip: null };
  return { text: (m[1] ?? '').trim(), chip };
}

export const CHIP_KEYS: Readonly<Record<StatusChip, string>> = {
  healthy: 'docker.health.healthy',
  unhealthy: 'docker.health.unhealthy',
  starting: 'docker.health.starting',
  paused: 'docker.health.paused',
};

export interface RowButtons {
  /** The shell button is live (otherwise a disabled placeholder). */
  shell: boolean;
  /** The one of pause, resume and start that applies, or null for a placeholder. */
  toggle: 'pause' | 'unpause' | 'start' | null;
  stop: boolean;
}

export function rowButtons(state: string): RowButtons {
  const toggle = state === 'running' ? 'pause' : state === 'paused' ? 'unpause' : state === 'exited' || state === 'created' ? 'start' : null;
  return {
    shell: state === 'running',
    toggle,
    stop: state === 'running' || state === 'restarting' || state === 'paused',
  };
}

/** Below this panel width the statistics column moves into the name's hover text. */
export const COMPACT_WIDTH = 620;

/** The grid columns of a row (and of the header). */
export function rowColumns(showImage: boolean, compact: boolean): string {
  return [
    '14px',
    showImage ? 'minmax(120px, 1fr)' : 'minmax(0, 1fr)',
    'minmax(100px, 130px)',
    ...(showImage ? ['minmax(120px, 1.6fr)'] : []),
    ...(compact ? [] : ['92px']),
    '28px',
    '130px',
  ].join(' ');
}

export function cpuText(stats: ContainerStats): string {
  return `${stats.cpu.toFixed(1)}%`;
}

export function memText(stats: ContainerStats): string {
  return `${Math.round(stats.memMB)}M`;
}

/** The name's hover text: in the compact layout it carries the statistics. */
export function nameHover(name: string, stats: ContainerStats | undefined, compact: boolean): string {
  if (!compact || !stats) return name;
  return `${name} — ${cpuText(stats)} · ${memText(stats)}`;
}

/** The tab of a container's log stream: one per container. */
export function logsTabId(hostId: number, containerId: string): string {
  return `dockerlogs:${hostId}:${containerId}`;
}

/** The tab of a container's shell: one per container. */
export function shellTabId(hostId: number, containerId: string): string {
  return `dockershell:${hostId}:${containerId}`;
}

/** The setting that remembers the shell that last worked in a container (by name: ids change on re-creation). */
export function shellSettingKey(hostId: number, containerName: string): string {
  return `docker.shell.${hostId}.${containerName}`;
}

/** A stream key the backend accepts: ASCII letters, digits and "-", at most 64. */
export function isStreamKey(key: string): boolean {
  return /^[A-Za-z0-9-]{1,64}$/.test(key);
}

export const SHELL_SUGGESTIONS = ['bash', 'sh', 'ash', 'zsh', 'fish', '/bin/busybox sh'] as const;

/** The shell a connect uses: the trimmed text, "bash" when empty. */
export function shellOrDefault(shell: string): string {
  return shell.trim() || 'bash';
}

/** A shell that ends sooner than this after it started was most likely not found. */
export const SHELL_PROBE_MS = 1500;

/** A shell that lived this long is remembered for the container. */
export const SHELL_REMEMBER_MS = 1600;

export type ShellEnd =
  | { kind: 'retry'; fallback: 'sh' }
  | { kind: 'missing' }
  | { kind: 'exited'; code: number }
  | { kind: 'closed' };

export interface ShellEndFacts {
  shell: string;
  /** Milliseconds between the start and the close. */
  livedMs: number;
  code: number;
  /** The user typed into it, or it was carried over from another view. */
  used: boolean;
}

/** What a container shell's close means. */
export function shellEnd(f: ShellEndFacts): ShellEnd {
  // Typed-into means the shell was there: its quick end is the user's doing.
  if (f.livedMs < SHELL_PROBE_MS && f.shell !== 'sh' && !f.used) return { kind: 'retry', fallback: 'sh' };
  const alive = f.used || f.livedMs >= SHELL_PROBE_MS;
  if ((f.code === 127 || f.code === 126) && !alive) return { kind: 'missing' };
  if (f.code > 0) return { kind: 'exited', code: f.code };
  return { kind: 'closed' };
}

/** A terminal size to start with: missing, zero or non-finite dimensions become 80×24. */
export function startSize(size: { cols?: number; rows?: number } | undefined): { cols: number; rows: number } {
  const ok = (n: number | undefined): n is number => n !== undefined && Number.isFinite(n) && n > 0;
  return { cols: ok(size?.cols) ? Math.floor(size.cols) : 80, rows: ok(size?.rows) ? Math.floor(size.rows) : 24 };
}

export const LOG_TAILS = ['50', '200', '500', 'all'] as const;
export type LogTail = (typeof LOG_TAILS)[number];
export const DEFAULT_LOG_TAIL: LogTail = '200';

/** The most log lines a log tab keeps. */
export const MAX_LOG_LINES = 2000;

/** The list after a batch arrived: the newest `max` lines. */
export function appendLines(lines: readonly string[], batch: readonly string[], max = MAX_LOG_LINES): string[] {
  if (batch.length >= max) return batch.slice(batch.length - max);
  const keep = Math.max(0, lines.length + batch.length - max);
  return [...lines.slice(keep), ...batch];
}

/** Auto-scroll holds while the view is this close to its bottom. */
export const STICK_TO_BOTTOM_PX = 40;

export function nearBottom(scrollTop: number, clientHeight: number, scrollHeight: number): boolean {
  return scrollHeight - scrollTop - clientHeight <= STICK_TO_BOTTOM_PX;
}

// Texts of the overview's connection-time line: durations, "… ago" and the
// time of day with the date in front when it is not today.

import { formatDate } from '../../../i18n';

/**
 * A duration in at most two units: "2h 14m" (or "2h"), else "3m 5s" (or
 * "3m"), else "42s". Zero, negative and non-finite values give "0s";
 * fractions of a second are dropped.
 */
export function formatDuration(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds <= 0) return '0s';
  const total = Math.floor(seconds);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  if (h > 0) return m > 0 ? `${h}h ${m}m` : `${h}h`;
  if (m > 0) return s > 0 ? `${m}m ${s}s` : `${m}m`;
  return `${s}s`;
}

export type AgoUnit = 'day' | 'hour' | 'minute';

/** How long ago, in whole days, else hours, else minutes; null for under a minute ("just now"). */
export function agoParts(elapsedMs: number): { n: number; unit: AgoUnit } | null {
  if (!Number.isFinite(elapsedMs)) return null;
  const minutes = Math.floor(elapsedMs / 60_000);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (days >= 1) return { n: days, unit: 'day' };
  if (hours >= 1) return { n: hours, unit: 'hour' };
  if (minutes >= 1) return { n: minutes, unit: 'minute' };
  return null;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** The time of day, with the short date in front when `at` is not on the day of `now`. */
export function timeOfDay(at: Date, now: Date): string {
  const time = formatDate(at, { timeStyle: 'short' });
  return sameDay(at, now) ? time : `${formatDate(at)} ${time}`;
}

/** Milliseconds of an RFC 3339 stamp; null when absent or unparsable. */
export function stampMs(stamp: string | null | undefined): number | null {
  if (!stamp) return null;
  const ms = Date.parse(stamp);
  return Number.isNaN(ms) ? null : ms;
}

export type ConnectionTime =
  | { kind: 'since'; at: number; seconds: number }
  | { kind: 'last'; at: number; elapsedMs: number }
  | { kind: 'never' };

/**
 * What the connection-time line says: since when the host is connected (the
 * earliest connect time of its connected tabs), else when it was last
 * connected, else that it never was.
 */
export function connectionTime(connectedSince: number | null, lastConnectedAt: string | undefined, now: number): ConnectionTime {
  if (connectedSince !== null) return { kind: 'since', at: connectedSince, seconds: (now - connectedSince) / 1000 };
  const last = stampMs(lastConnectedAt);
  if (last !== null) return { kind: 'last', at: last, elapsedMs: now - last };
  return { kind: 'never' };
}

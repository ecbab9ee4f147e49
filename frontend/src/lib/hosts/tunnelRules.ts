// Rules of the tunnel views: the numbers a tunnel form accepts, the host a
// blank entry means, how a failed restore is told, and what the host list's
// tunnel badge counts.

import type { TunnelFail } from '../bridge/models';

export const DEFAULT_REMOTE_HOST = 'localhost';

/** The lowest local port the link dialog offers to bind (below are the privileged ones). */
export const MIN_LINK_LOCAL_PORT = 1024;
export const MAX_PORT = 65535;

/** A port typed into a field: a whole number from `min` to 65535, else null. */
export function portFromField(text: string | number | null | undefined, min = 1): number | null {
  const s = typeof text === 'number' ? String(text) : (text ?? '').trim();
  if (!/^\d+$/.test(s)) return null;
  const n = Number(s);
  return n >= min && n <= MAX_PORT ? n : null;
}

/** The remote host of the add form: blank means the server itself. */
export function remoteHostOrDefault(text: string): string {
  return text.trim() || DEFAULT_REMOTE_HOST;
}

/** The text of a tunnel that could not be opened again after a reconnect. */
export function restoreFailureText(fail: TunnelFail): string {
  return `localhost:${fail.localPort} → ${fail.remoteHost}:${fail.remotePort} — ${fail.reason}`;
}

/** A host's tunnels for the badge: open ones, and those whose target does not answer. */
export interface TunnelCount {
  open: number;
  down: number;
}

/** The counts of one host out of the backend's maps (host ids as text; hosts without tunnels absent). */
export function tunnelCountOf(open: Readonly<Record<string, number>>, down: Readonly<Record<string, number>>, hostId: number): TunnelCount {
  const n = (v: number | undefined) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.trunc(v) : 0);
  const total = n(open[String(hostId)]);
  return { open: total, down: Math.min(total, n(down[String(hostId)])) };
}

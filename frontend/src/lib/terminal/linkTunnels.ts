// What a web link clicked in a terminal is and where it can go: a link to
// the server's own loopback address is only reachable from this machine
// through a tunnel, so such a link is first matched against the tunnels the
// host already has; a link to a document the program can show itself may be
// opened in a tab. Pure rules: the tunnel lists come from the caller.

import type { TunnelInfo } from '../bridge/models';

/** The server-side target of a loopback link. */
export interface LinkTarget {
  /** The host as the link names it, without brackets: "localhost", "127.0.0.1" or "::1". */
  host: string;
  port: number;
}

/** What the link dialog offers for an address. */
export interface LinkChoices {
  /** The address names the server's loopback: a tunnel can reach it. */
  local: LinkTarget | null;
  /** The address ends in a document the program can show in a tab. */
  document: boolean;
}

/** A connection as the search needs it. */
export interface SessionOwner {
  tabId: string;
  sessionId: string;
  /** The saved host; null for a connection without one. */
  hostId: number | null;
  status: string;
}

// "http(s)://", a loopback name (IPv6 with or without brackets), an optional
// port, then the end of the authority. A longer name that merely begins with
// one of these ("localhost.example.com") is somebody else's machine.
const LOCAL = /^(https?):\/\/(localhost|127\.0\.0\.1|\[::1\]|::1)(?::(\d{1,5}))?(?=$|[/?#])/i;

/** The extensions offered for display inside the program. */
export const DOCUMENT_EXTENSIONS: ReadonlySet<string> = new Set(['md', 'markdown', 'html', 'htm', 'pdf', 'txt', 'log', 'json', 'xml', 'yaml', 'yml']);

/** The target of a link to the server's loopback, or null for any other address. */
export function localTarget(address: string): LinkTarget | null {
  const m = LOCAL.exec(address.trim());
  if (!m || m[1] === undefined || m[2] === undefined) return null;
  const host = m[2].toLowerCase().replace(/^\[(.*)\]$/, '$1');
  const port = m[3] === undefined ? (m[1].toLowerCase() === 'https' ? 443 : 80) : Number(m[3]);
  if (port < 1 || port > 65535) return null;
  return { host, port };
}

/**
 * One name per loopback: lower case, one pair of brackets removed, and
 * "127.0.0.1" and "::1" counted as "localhost". Other names stay as they are.
 */
export function loopbackKey(host: string): string {
  const bare = host.trim().toLowerCase().replace(/^\[/, '').replace(/\]$/, '');
  return bare === '127.0.0.1' || bare === '::1' ? 'localhost' : bare;
}

/** Whether a tunnel forwards to the link's target. */
export function tunnelServes(tunnel: Pick<TunnelInfo, 'remoteHost' | 'remotePort'>, target: LinkTarget): boolean {
  return tunnel.remotePort === target.port && loopbackKey(tunnel.remoteHost) === loopbackKey(target.host);
}

/**
 * Whether an http(s) address names a document by its extension: the last
 * dot of its path, in lower case; the query and fragment are not looked at.
 */
export function isDocumentAddress(address: string): boolean {
  let url: URL;
  try {
    url = new URL(address.trim());
  } catch {
    return false;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
  const dot = url.pathname.lastIndexOf('.');
  return dot >= 0 && DOCUMENT_EXTENSIONS.has(url.pathname.slice(dot + 1).toLowerCase());
}

/** The dialog's choices: a loopback link is a tunnel question, even when it names a document. */
export function linkChoices(address: string): LinkChoices {
  const local = localTarget(address);
  return { local, document: local === null && isDocumentAddress(address) };
}

/**
 * The sessions to search for a tunnel, in order: the clicked tab's own
 * session first, then the other connected sessions of the same saved host in
 * the order given. A connection without a saved host searches only its own.
 */
export function sessionSearchOrder(tabId: string, connections: readonly SessionOwner[]): string[] {
  const usable = (c: SessionOwner) => c.status === 'connected' && c.sessionId !== '';
  const clicked = connections.find((c) => c.tabId === tabId);
  const order: string[] = [];
  if (clicked && usable(clicked)) order.push(clicked.sessionId);
  if (!clicked || clicked.hostId === null) return order;
  for (const c of connections) {
    if (c.hostId === clicked.hostId && usable(c) && !order.includes(c.sessionId)) order.push(c.sessionId);
  }
  return order;
}

/** The first session's matching tunnel, the lowest local port of that session; null when none serves. */
export function pickTunnel(listsInOrder: ReadonlyArray<readonly TunnelInfo[]>, target: LinkTarget): TunnelInfo | null {
  for (const list of listsInOrder) {
    const matches = list.filter((t) => tunnelServes(t, target));
    if (matches.length > 0) return matches.reduce((a, b) => (b.localPort < a.localPort ? b : a));
  }
  return null;
}

/**
 * Asks every session in `order` for its tunnels (a failing session counts as
 * having none) and picks the tunnel that serves the target.
 */
export async function findTunnelForHost(
  order: readonly string[],
  listTunnels: (sessionId: string) => Promise<TunnelInfo[]>,
  target: LinkTarget,
): Promise<TunnelInfo | null> {
  const lists = await Promise.all(order.map((id) => listTunnels(id).catch((): TunnelInfo[] => [])));
  return pickTunnel(lists, target);
}

/** How a target is written after "Forward": IPv6 in brackets, so the port stays readable. */
export function targetText(target: LinkTarget): { host: string; port: number } {
  return { host: target.host.includes(':') ? `[${target.host}]` : target.host, port: target.port };
}

/** The address a tunnel is opened at in the browser. */
export function tunnelAddress(localPort: number): string {
  return `http://localhost:${localPort}`;
}

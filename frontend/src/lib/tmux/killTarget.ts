// Which connection carries the command that kills a protected session.

export interface KillCarrier {
  status: string;
  sessionId: string;
}

function usable(c: KillCarrier | undefined): c is KillCarrier {
  return c !== undefined && c.status === 'connected' && c.sessionId !== '';
}

/**
 * The tab's own session when it is connected, else the first connected
 * session of the same host, else null (nothing can carry the kill).
 */
export function pickKillSession(tabConn: KillCarrier | undefined, hostConns: readonly KillCarrier[]): string | null {
  if (usable(tabConn)) return tabConn.sessionId;
  return hostConns.find(usable)?.sessionId ?? null;
}

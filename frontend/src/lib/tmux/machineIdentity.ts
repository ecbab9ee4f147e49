// Whether two saved host entries point at the same machine. The host-key
// fingerprint identifies a machine best, the machine id the scan read comes
// next; a host name never does (two names may reach one machine, one name
// may reach different machines over time).

import type { Host } from '../bridge/models';

/** "fp:" + host-key fingerprint, else "mid:" + machine id, else null when neither is known. */
export function machineKey(host: Pick<Host, 'hostKeyFingerprint' | 'cachedMachineId'>): string | null {
  const fingerprint = host.hostKeyFingerprint?.trim();
  if (fingerprint) return `fp:${fingerprint}`;
  const machineId = host.cachedMachineId?.trim();
  if (machineId) return `mid:${machineId}`;
  return null;
}

/**
 * The same entry, or two entries with the same known machine key. An entry
 * whose identity is unknown matches only itself.
 */
export function isSameMachine(a: Host, b: Host): boolean {
  if (a.id === b.id) return true;
  const key = machineKey(a);
  return key !== null && key === machineKey(b);
}

/** Every entry that is the same machine as `host`, `host` first; each id once. */
export function sameMachineHosts(host: Host, hosts: readonly Host[]): Host[] {
  const out: Host[] = [host];
  for (const other of hosts) {
    if (other.id === host.id || out.some((h) => h.id === other.id)) continue;
    if (isSameMachine(host, other)) out.push(other);
  }
  return out;
}

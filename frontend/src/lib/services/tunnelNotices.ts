// After a reconnect the backend opens a host's remembered tunnels again and
// reports the outcome with "tunnels:restored"; each tunnel it could not open
// becomes a toast of its own in the main window.

import type { TunnelFail, TunnelRestoreResult } from '../bridge/models';
import { bridge as currentBridge, type Bridge } from '../bridge/runtime';
import { restoreFailureText } from '../hosts/tunnelRules';
import { toasts } from '../stores/toastStore.svelte';

/** The failed entries of a "tunnels:restored" payload; anything malformed counts as none. */
export function failedRestores(data: unknown): TunnelFail[] {
  const failed = (data as Partial<TunnelRestoreResult> | null)?.failed;
  if (!Array.isArray(failed)) return [];
  return failed.filter(
    (f): f is TunnelFail =>
      f !== null && typeof f === 'object' && typeof f.localPort === 'number' && typeof f.remoteHost === 'string' && typeof f.remotePort === 'number',
  );
}

/** Shows an SSH_012 toast per tunnel a restore could not open; returns the function that stops it. */
export function watchTunnelRestores(b: Bridge = currentBridge()): () => void {
  return b.on('tunnels:restored', (data) => {
    for (const fail of failedRestores(data)) toasts.show({ code: 'SSH_012', message: restoreFailureText({ ...fail, reason: String(fail.reason ?? '') }) });
  });
}

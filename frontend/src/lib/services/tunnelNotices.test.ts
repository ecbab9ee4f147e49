import { afterEach, describe, expect, it } from 'vitest';
import { fakeBridge } from '../../test-utils/fakeBridge';
import { toasts } from '../stores/toastStore.svelte';
import { watchTunnelRestores } from './tunnelNotices';

afterEach(() => toasts.reset());

describe('watchTunnelRestores', () => {
  it.each<[string, unknown, string[]]>([
    [
      'one SSH_012 toast per failed tunnel',
      {
        hostId: 3,
        restored: [{ localPort: 8080, remoteHost: 'localhost', remotePort: 8080 }],
        failed: [
          { localPort: 5173, remoteHost: 'localhost', remotePort: 5173, reason: 'port 5173 is in use' },
          { localPort: 9000, remoteHost: '127.0.0.1', remotePort: 9001, reason: 'port 9000 is in use' },
        ],
      },
      ['localhost:5173 → localhost:5173 — port 5173 is in use', 'localhost:9000 → 127.0.0.1:9001 — port 9000 is in use'],
    ],
    ['nothing for a restore without failures', { hostId: 3, restored: [], failed: [] }, []],
    ['nothing for a malformed payload', { hostId: 3, failed: [null, { localPort: '1' }] }, []],
  ])('%s', (_, payload, messages) => {
    const b = fakeBridge();
    const stop = watchTunnelRestores(b);
    b.emit('tunnels:restored', payload);
    expect(toasts.items.map((t) => [t.code, t.message])).toEqual(messages.map((m) => ['SSH_012', m]));
    stop();
    expect(b.listenerCount('tunnels:restored')).toBe(0);
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, type Deferred } from '../../test-utils/deferred';
import { fakeBridge, settle } from '../../test-utils/fakeBridge';
import { TunnelCountStore } from './tunnelCountStore.svelte';

afterEach(() => vi.restoreAllMocks());

describe('TunnelCountStore', () => {
  it('asks at start and on every "tunnels:changed"; a failed refresh keeps the old numbers', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const answers: Array<Record<string, number> | Error> = [{ '3': 2 }, { '3': 1, '5': 4 }, new Error('SYS_000: bridge disconnected')];
    let asked = 0;
    const store = new TunnelCountStore({
      counts: async () => {
        const a = answers[asked++];
        if (a instanceof Error) throw a;
        return a ?? {};
      },
      down: async () => ({ '5': 1 }),
    });
    const b = fakeBridge();
    const stop = store.start(b);
    await settle();
    expect([store.of(3), store.of(5)]).toEqual([
      { open: 2, down: 0 },
      { open: 0, down: 0 },
    ]);

    b.emit('tunnels:changed');
    await settle();
    expect([store.of(3), store.of(5)]).toEqual([
      { open: 1, down: 0 },
      { open: 4, down: 1 },
    ]);

    b.emit('tunnels:changed');
    await settle();
    expect(asked).toBe(3);
    expect(store.of(5)).toEqual({ open: 4, down: 1 });

    stop();
    expect(b.listenerCount('tunnels:changed')).toBe(0);
  });

  it('an older answer arriving after a newer one is dropped', async () => {
    const pending: Array<Deferred<Record<string, number>>> = [deferred(), deferred()];
    let n = 0;
    const store = new TunnelCountStore({ counts: () => (pending[n++] as Deferred<Record<string, number>>).promise, down: async () => ({}) });
    const first = store.refresh();
    const second = store.refresh();
    pending[1]?.resolve({ '3': 5 });
    await second;
    pending[0]?.resolve({ '3': 1 });
    await first;
    expect(store.of(3).open).toBe(5);
  });
});

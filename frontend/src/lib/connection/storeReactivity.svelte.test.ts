// @vitest-environment jsdom
// Views read these stores through effects: every change must reach them.
import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import type { AgentStatus } from '../bridge/models';
import { FakeClock } from './fakeClock';
import { HostErrorStore } from './hostErrorStore.svelte';
import { SshAgentStore } from './sshAgentStore.svelte';

function watch<T>(read: () => T): { seen: T[]; stop: () => void } {
  const seen: T[] = [];
  const stop = $effect.root(() => {
    $effect(() => {
      seen.push(read());
    });
  });
  flushSync();
  return { seen, stop };
}

describe('views see store changes', () => {
  it('a host going into error and out of it', () => {
    const store = new HostErrorStore();
    const { seen, stop } = watch(() => store.has(4));
    store.set(4, 'refused');
    flushSync();
    store.set(5, 'other host');
    flushSync();
    store.clear(4);
    flushSync();
    stop();
    expect(seen).toEqual([false, true, true, false]);
  });

  it('the agent probe running and its answer', async () => {
    let answer: (s: AgentStatus) => void = () => undefined;
    const store = new SshAgentStore({ probe: () => new Promise((r) => (answer = r)), timers: new FakeClock() });
    const { seen, stop } = watch(() => `${store.probing ? 'probing' : 'idle'}/${store.availability}`);
    const done = store.ensure();
    flushSync();
    answer({ available: true, reason: '', keys: 1, socket: '/s' });
    await done;
    flushSync();
    stop();
    expect(seen).toEqual(['idle/unknown', 'probing/unknown', 'idle/available']);
  });
});

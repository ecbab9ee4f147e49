import { describe, expect, it } from 'vitest';
import type { AgentStatus } from '../bridge/models';
import { FakeClock, flushMicrotasks } from './fakeClock';
import { SshAgentStore } from './sshAgentStore.svelte';

const ok: AgentStatus = { available: true, reason: '', keys: 2, socket: '/tmp/agent.sock' };
const none: AgentStatus = { available: false, reason: 'unreachable', keys: 0, socket: '' };

/** A probe whose answers the test releases one by one. */
function scriptedProbe() {
  const calls: { resolve: (s: AgentStatus) => void; reject: (e: unknown) => void }[] = [];
  const probe = () => new Promise<AgentStatus>((resolve, reject) => calls.push({ resolve, reject }));
  return { calls, probe };
}

describe('SshAgentStore', () => {
  it('asks once and keeps the answer', async () => {
    const { calls, probe } = scriptedProbe();
    const store = new SshAgentStore({ probe, timers: new FakeClock() });
    const first = store.ensure();
    expect(store.probing).toBe(true);
    calls[0]?.resolve(ok);
    expect(await first).toEqual(ok);
    expect(await store.ensure()).toEqual(ok);
    expect(calls).toHaveLength(1);
    expect(store.availability).toBe('available');
    expect(store.probing).toBe(false);
  });

  it('runs at most one probe at a time', async () => {
    const { calls, probe } = scriptedProbe();
    const store = new SshAgentStore({ probe, timers: new FakeClock() });
    const answers = [store.ensure(), store.refresh(), store.ensure(), store.refresh()];
    expect(calls).toHaveLength(1);
    calls[0]?.resolve(none);
    expect(await Promise.all(answers)).toEqual([none, none, none, none]);
  });

  it('a refresh after an answer asks again', async () => {
    const { calls, probe } = scriptedProbe();
    const store = new SshAgentStore({ probe, timers: new FakeClock() });
    const first = store.ensure();
    calls[0]?.resolve(none);
    await first;
    const again = store.refresh();
    calls[1]?.resolve(ok);
    expect(await again).toEqual(ok);
    expect(store.availability).toBe('available');
  });

  it.each<[string, (c: ReturnType<typeof scriptedProbe>['calls'][number], clock: FakeClock) => Promise<void>]>([
    ['a failed probe', async (c) => c.reject(new Error('SYS_000: agent pipe busy'))],
    ['a probe that never answers', async (_c, clock) => clock.advance(10_000)],
    ['a malformed answer', async (c) => c.resolve(null as unknown as AgentStatus)],
  ])('%s leaves the status unknown, not unavailable', async (_name, fail) => {
    const { calls, probe } = scriptedProbe();
    const clock = new FakeClock();
    const store = new SshAgentStore({ probe, timers: clock });
    // A known good status first: a passing error must not grey it out as unavailable.
    const first = store.ensure();
    calls[0]?.resolve(ok);
    await first;
    const again = store.refresh();
    await flushMicrotasks();
    await fail(calls[1]!, clock);
    expect(await again).toBeNull();
    expect(store.availability).toBe('unknown');
    expect(store.probing).toBe(false);
    expect(clock.pendingCount).toBe(0);
  });

  it('a probe that throws at once counts as failed', async () => {
    const store = new SshAgentStore({
      probe: () => {
        throw new Error('bridge closed');
      },
      timers: new FakeClock(),
    });
    expect(await store.ensure()).toBeNull();
    expect(store.availability).toBe('unknown');
  });

  it('an unanswered probe is not repeated by ensure, only by refresh', async () => {
    let asked = 0;
    const store = new SshAgentStore({ probe: async () => (asked++, Promise.reject(new Error('x'))), timers: new FakeClock() });
    await store.ensure();
    await store.ensure();
    expect(asked).toBe(1);
    await store.refresh();
    expect(asked).toBe(2);
  });
});

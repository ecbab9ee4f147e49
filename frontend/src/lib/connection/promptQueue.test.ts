import { describe, expect, it, vi } from 'vitest';
import { FakeClock, flushMicrotasks } from './fakeClock';
import { hostKeyDecisionKey, passphraseDecisionKey, passwordDecisionKey, PromptQueue, type PromptWaiter } from './promptQueue';

/** A waiter whose resume takes `ms` on the fake clock and logs start and end. */
function waiter(clock: FakeClock, log: string[], id: string, ms = 0, fail = false): PromptWaiter<string, { tab: string }> {
  return {
    id,
    payload: { tab: id },
    resume: async (answer) => {
      log.push(`${clock.now} start ${id} ${answer}`);
      if (ms > 0) await new Promise<void>((r) => clock.setTimeout(r, ms));
      if (fail) throw new Error(`${id} failed`);
      log.push(`${clock.now} end ${id}`);
    },
    reject: (reason) => log.push(`reject ${id} ${String(reason)}`),
  };
}

function setup() {
  const clock = new FakeClock();
  const log: string[] = [];
  const changes = vi.fn();
  const queue = new PromptQueue<string, { tab: string }>({ timers: clock, resumeTimeoutMs: 1000, onChange: changes });
  return { clock, log, changes, queue };
}

describe('PromptQueue', () => {
  it('six tabs waiting for one key raise one prompt; one answer resumes all, one after another', async () => {
    const { clock, log, queue } = setup();
    const raised = ['t1', 't2', 't3', 't4', 't5', 't6'].map((id) => queue.enqueue('key:/k', waiter(clock, log, id, 10)));
    expect(raised).toEqual([true, false, false, false, false, false]);
    expect(queue.decisions()).toHaveLength(1);
    expect(queue.current()).toEqual({ key: 'key:/k', payload: { tab: 't1' }, waiterIds: ['t1', 't2', 't3', 't4', 't5', 't6'] });

    const done = queue.answer('key:/k', 'pw');
    // The prompt is gone as soon as it is answered.
    expect(queue.current()).toBeNull();
    await clock.advance(100);
    await done;
    expect(log).toEqual(
      ['t1', 't2', 't3', 't4', 't5', 't6'].flatMap((id, i) => [`${i * 10} start ${id} pw`, `${i * 10 + 10} end ${id}`]),
    );
  });

  it('a cancel rejects every waiter of that decision and leaves the others', () => {
    const { clock, log, queue } = setup();
    queue.enqueue('a', waiter(clock, log, 't1'));
    queue.enqueue('b', waiter(clock, log, 't2'));
    queue.enqueue('a', waiter(clock, log, 't3'));
    queue.reject('a', 'Locked');
    expect(log).toEqual(['reject t1 Locked', 'reject t3 Locked']);
    expect(queue.current()?.key).toBe('b');
  });

  it.each<[string, (q: PromptQueue<string, { tab: string }>, add: (key: string, id: string) => void) => void, string | null, string[]]>([
    ['oldest decision is shown first', (_q, add) => (add('a', 't1'), add('b', 't2')), 'a', ['t1']],
    ['answering the first shows the next', (q, add) => (add('a', 't1'), add('b', 't2'), void q.answer('a', 'x')), 'b', ['t2']],
    ['removing the only waiter drops the prompt', (q, add) => (add('a', 't1'), add('b', 't2'), q.remove('t1')), 'b', ['t2']],
    ['removing one of several keeps the prompt', (q, add) => (add('a', 't1'), add('a', 't2'), q.remove('t1')), 'a', ['t2']],
    ['a tab parked again moves to its new decision', (_q, add) => (add('a', 't1'), add('b', 't1')), 'b', ['t1']],
    ['a tab parked again on the same key goes to the back', (_q, add) => (add('a', 't1'), add('a', 't2'), add('a', 't1')), 'a', ['t2', 't1']],
    ['rejectAll empties the queue', (q, add) => (add('a', 't1'), add('b', 't2'), q.rejectAll('gone')), null, []],
  ])('%s', (_name, act, key, ids) => {
    const { clock, log, queue } = setup();
    act(queue, (k, id) => void queue.enqueue(k, waiter(clock, log, id)));
    expect(queue.current()?.key ?? null).toBe(key);
    expect(queue.current()?.waiterIds ?? []).toEqual(ids);
  });

  it('the first waiter parked again on the same key no longer supplies the prompt', () => {
    const { clock, log, queue } = setup();
    queue.enqueue('a', waiter(clock, log, 't1'));
    queue.enqueue('a', waiter(clock, log, 't2'));
    queue.enqueue('a', waiter(clock, log, 't1'));
    expect(queue.current()?.payload).toEqual({ tab: 't2' });
  });

  it('a waiter that fails does not stop the ones after it', async () => {
    const { clock, log, queue } = setup();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    queue.enqueue('a', waiter(clock, log, 't1', 0, true));
    queue.enqueue('a', waiter(clock, log, 't2'));
    await queue.answer('a', 'x');
    expect(log).toEqual(['0 start t1 x', '0 start t2 x', '0 end t2']);
    expect(errors).toHaveBeenCalledTimes(1);
    errors.mockRestore();
  });

  it('a waiter that never settles holds up the next only until the resume time-out', async () => {
    const { clock, log, queue } = setup();
    queue.enqueue('a', { ...waiter(clock, log, 'stuck'), resume: () => new Promise<void>(() => undefined) });
    queue.enqueue('a', waiter(clock, log, 't2'));
    const done = queue.answer('a', 'x');
    await clock.advance(999);
    expect(log).toEqual([]);
    await clock.advance(1);
    await done;
    expect(log).toEqual(['1000 start t2 x', '1000 end t2']);
    expect(clock.pendingCount).toBe(0);
  });

  it('a tab arriving while the waiters resume waits for a new answer', async () => {
    const { clock, log, queue } = setup();
    queue.enqueue('a', {
      ...waiter(clock, log, 't1'),
      resume: () => void queue.enqueue('a', waiter(clock, log, 'late')),
    });
    await queue.answer('a', 'x');
    expect(queue.current()?.waiterIds).toEqual(['late']);
    expect(log).toEqual([]);
  });

  it.each([
    ['removed', (q: PromptQueue<string, { tab: string }>) => q.remove('t2'), null],
    ['parked on another decision', (q: PromptQueue<string, { tab: string }>) => void q.enqueue('b', { id: 't2', payload: { tab: 't2' }, resume: () => undefined, reject: () => undefined }), 'b'],
  ])('a tab %s before its turn to resume is skipped', async (_name, act, left) => {
    const { clock, log, queue } = setup();
    queue.enqueue('a', waiter(clock, log, 't1', 10));
    queue.enqueue('a', waiter(clock, log, 't2'));
    queue.enqueue('a', waiter(clock, log, 't3'));
    const done = queue.answer('a', 'x');
    act(queue);
    await clock.advance(10);
    await done;
    expect(log).toEqual(['0 start t1 x', '10 end t1', '10 start t3 x', '10 end t3']);
    expect(queue.current()?.key ?? null).toBe(left);
  });

  it('reports every change of what is waiting', async () => {
    const { clock, log, changes, queue } = setup();
    queue.enqueue('a', waiter(clock, log, 't1'));
    queue.enqueue('a', waiter(clock, log, 't2'));
    queue.remove('nobody');
    queue.remove('t2');
    await queue.answer('a', 'x');
    await queue.answer('a', 'x');
    await flushMicrotasks();
    expect(changes).toHaveBeenCalledTimes(4);
  });
});

describe('decision identities', () => {
  it.each([
    ['srv', 22, 'SHA256:a', 'hostkey:srv:22 SHA256:a'],
    ['srv', 2222, 'SHA256:a', 'hostkey:srv:2222 SHA256:a'],
    ['srv', 0, 'SHA256:a', 'hostkey:srv:22 SHA256:a'],
    ['fe80::1', 22, 'SHA256:a', 'hostkey:[fe80::1]:22 SHA256:a'],
  ])('host %s port %i key %s → %s', (host, port, fp, key) => {
    expect(hostKeyDecisionKey(host, port, fp)).toBe(key);
  });

  it('tells apart what must be asked separately and joins what is one question', () => {
    expect(hostKeyDecisionKey('srv', 22, 'SHA256:a')).toBe(hostKeyDecisionKey('srv', -5, 'SHA256:a'));
    const distinct = [
      hostKeyDecisionKey('srv', 22, 'SHA256:a'),
      hostKeyDecisionKey('srv', 2222, 'SHA256:a'),
      hostKeyDecisionKey('srv', 22, 'SHA256:b'),
      hostKeyDecisionKey('SRV', 22, 'SHA256:a'),
      passphraseDecisionKey('/k/id'),
      passphraseDecisionKey('/k/id '),
      passwordDecisionKey('host:1'),
      passwordDecisionKey('adhoc:u@srv:22'),
    ];
    expect(new Set(distinct).size).toBe(distinct.length);
  });
});

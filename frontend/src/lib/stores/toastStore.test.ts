import { describe, expect, it } from 'vitest';
import { ToastStore, type Notice, type Timers } from './toastStore.svelte';

/** Timers and a clock that move only when the test says so. */
class FakeTime implements Timers {
  now = 1_000;
  #next = 1;
  readonly live = new Map<number, { fn: () => void; due: number }>();

  setTimeout(fn: () => void, ms: number): unknown {
    const id = this.#next++;
    this.live.set(id, { fn, due: this.now + ms });
    return id;
  }

  clearTimeout(handle: unknown): void {
    this.live.delete(handle as number);
  }

  advance(ms: number): void {
    const end = this.now + ms;
    for (;;) {
      const due = [...this.live.entries()].filter(([, t]) => t.due <= end).sort((a, b) => a[1].due - b[1].due)[0];
      if (!due) break;
      this.live.delete(due[0]);
      this.now = due[1].due;
      due[1].fn();
    }
    this.now = end;
  }
}

function setup() {
  const time = new FakeTime();
  const store = new ToastStore({ timers: time, now: () => time.now });
  return { time, store };
}

const fail = (code: string, message?: string, hostLabel?: string): Notice => ({
  code,
  ...(message !== undefined ? { message } : {}),
  ...(hostLabel !== undefined ? { hostLabel } : {}),
});

describe('merging', () => {
  it('twenty identical failures from twenty hosts are one toast naming the first eight', () => {
    const { store } = setup();
    const hosts = Array.from({ length: 20 }, (_, i) => `web-${i + 1}`);
    const ids = hosts.map((h) => store.show(fail('SSH_003', 'dial tcp: i/o timeout', h)));
    expect(new Set(ids).size).toBe(1);
    expect(store.items).toHaveLength(1);
    expect(store.items[0]).toMatchObject({ count: 20, hosts: hosts.slice(0, 8) });
    expect(store.history).toHaveLength(1);
    expect(store.history[0]).toMatchObject({ count: 20, hosts: hosts.slice(0, 8) });
  });

  it.each<[string, Notice, Notice, boolean]>([
    ['same code and message, other host', fail('SSH_003', 'x', 'a'), fail('SSH_003', 'x', 'b'), true],
    ['message differing only in outer blanks', fail('SSH_003', ' x\n'), fail('SSH_003', 'x'), true],
    ['no message and an empty one', fail('DB_002'), fail('DB_002', '  '), true],
    ['other message', fail('SSH_003', 'x'), fail('SSH_003', 'y'), false],
    ['other code', fail('SSH_003', 'x'), fail('SSH_004', 'x'), false],
  ])('%s → merged: %s', (_name, first, second, merged) => {
    const { store } = setup();
    const a = store.show(first);
    const b = store.show(second);
    expect(a === b).toBe(merged);
    expect(store.items).toHaveLength(merged ? 1 : 2);
  });

  it('a repeated host is listed once and the latest time is kept', () => {
    const { time, store } = setup();
    store.show(fail('SSH_003', 'x', 'a'));
    time.advance(1200);
    store.show(fail('SSH_003', 'x', 'a'));
    store.show(fail('SSH_003', 'x'));
    expect(store.items[0]).toMatchObject({ count: 3, hosts: ['a'], at: 2200 });
  });

  it('a merge restarts the lifetime', () => {
    const { time, store } = setup();
    store.show(fail('SSH_003', 'x'));
    time.advance(4000);
    store.show(fail('SSH_003', 'x'));
    time.advance(4000);
    expect(store.items).toHaveLength(1);
    time.advance(1000);
    expect(store.items).toHaveLength(0);
  });

  it('a notice equal to an expired one starts a new toast and history entry', () => {
    const { time, store } = setup();
    const first = store.show(fail('SSH_003', 'x'));
    time.advance(5000);
    const second = store.show(fail('SSH_003', 'x'));
    expect(second).toBeGreaterThan(first);
    expect(store.history.map((h) => [h.id, h.count])).toEqual([
      [first, 1],
      [second, 1],
    ]);
  });

  it('the history entry is a copy: dismissing the live toast keeps it', () => {
    const { store } = setup();
    const id = store.show(fail('SSH_003', 'x', 'a'));
    store.dismiss(id);
    store.show(fail('SSH_003', 'x', 'b'));
    expect(store.history.map((h) => h.hosts)).toEqual([['a'], ['b']]);
  });
});

describe('lifetime', () => {
  it('a toast lives 5000 ms, a sticky one until dismissed', () => {
    const { time, store } = setup();
    store.show(fail('A_001'));
    const sticky = store.show(fail('A_002'), true);
    time.advance(4999);
    expect(store.items).toHaveLength(2);
    time.advance(1);
    expect(store.items.map((t) => t.id)).toEqual([sticky]);
    time.advance(60_000);
    expect(store.items.map((t) => t.id)).toEqual([sticky]);
    store.dismiss(sticky);
    expect(store.items).toHaveLength(0);
  });

  it('a sticky repeat makes a live toast sticky', () => {
    const { time, store } = setup();
    store.show(fail('A_001'));
    store.show(fail('A_001'), true);
    time.advance(10_000);
    expect(store.items[0]).toMatchObject({ count: 2, sticky: true });
  });

  it('a held toast does not expire; release gives it a full new lifetime', () => {
    const { time, store } = setup();
    const id = store.show(fail('A_001'));
    time.advance(4900);
    store.hold(id);
    time.advance(30_000);
    expect(store.items).toHaveLength(1);
    // a merge while held does not start the clock again
    store.show(fail('A_001'));
    time.advance(30_000);
    expect(store.items).toHaveLength(1);
    store.release(id);
    time.advance(4999);
    expect(store.items).toHaveLength(1);
    time.advance(1);
    expect(store.items).toHaveLength(0);
  });

  it('release without hold, and hold of an unknown toast, change nothing', () => {
    const { time, store } = setup();
    const id = store.show(fail('A_001'));
    time.advance(3000);
    store.release(id);
    store.hold(9999);
    time.advance(2000);
    expect(store.items).toHaveLength(0);
    expect(time.live.size).toBe(0);
  });
});

describe('limits and clearing', () => {
  it('keeps at most 20 live toasts, dropping the oldest, which stays in the history', () => {
    const { store } = setup();
    const ids = Array.from({ length: 21 }, (_, i) => store.show(fail('A_001', `n${i}`), i === 0));
    expect(store.items.map((t) => t.id)).toEqual(ids.slice(1));
    expect(store.history.map((t) => t.id)).toEqual(ids.slice(1));
    const more = store.show(fail('A_001', 'n21'));
    expect(store.history.map((t) => t.id)).toEqual([...ids.slice(2), more]);
  });

  it('a merge rewrites its history entry in place', () => {
    const { store } = setup();
    const a = store.show(fail('A_001', 'a'));
    store.show(fail('A_001', 'b'));
    store.show(fail('A_001', 'a', 'h'));
    expect(store.history.map((h) => [h.id, h.count, h.hosts])).toEqual([
      [a, 2, ['h']],
      [a + 1, 1, []],
    ]);
  });

  it('dismissAll empties the corner and stops the timers; clearHistory empties the history', () => {
    const { time, store } = setup();
    store.show(fail('A_001', 'a'));
    store.show(fail('A_001', 'b'));
    store.dismissAll();
    expect(store.items).toEqual([]);
    expect(time.live.size).toBe(0);
    expect(store.history).toHaveLength(2);
    store.clearHistory();
    expect(store.history).toEqual([]);
  });
});

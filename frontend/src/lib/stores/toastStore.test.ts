import { describe, expect, it } from 'vitest';
import { ToastStore, type Timers } from './toastStore.svelte';

/** Timers that fire only when the test says so. */
class ManualTimers implements Timers {
  #next = 1;
  readonly live = new Map<number, { fn: () => void; ms: number }>();

  setTimeout(fn: () => void, ms: number): unknown {
    const id = this.#next++;
    this.live.set(id, { fn, ms });
    return id;
  }

  clearTimeout(handle: unknown): void {
    this.live.delete(handle as number);
  }

  fireAll(): void {
    const due = [...this.live.values()];
    this.live.clear();
    for (const t of due) t.fn();
  }
}

function store(max = 5) {
  const timers = new ManualTimers();
  return { timers, toasts: new ToastStore({ timers, autoDismissMs: 4000, max }) };
}

describe('ToastStore', () => {
  it('dismisses non-sticky toasts after the delay and keeps sticky ones', () => {
    const { timers, toasts } = store();
    toasts.push({ code: 'SYS_000', message: 'a' });
    toasts.push({ code: 'SYS_000', message: 'b', sticky: true });
    expect([...timers.live.values()].map((t) => t.ms)).toEqual([4000]);
    timers.fireAll();
    expect(toasts.items.map((t) => t.message)).toEqual(['b']);
  });

  it('dismisses by id and forgets the timer', () => {
    const { timers, toasts } = store();
    const id = toasts.push({ code: 'SYS_000', message: 'a' });
    toasts.dismiss(id);
    expect(toasts.items).toEqual([]);
    expect(timers.live.size).toBe(0);
  });

  it('shows the same error once and restarts its timer', () => {
    const { timers, toasts } = store();
    const first = toasts.push({ code: 'SSH_003', message: 'x', hostLabel: 'h' });
    const again = toasts.push({ code: 'SSH_003', message: 'x', hostLabel: 'h' });
    expect(again).toBe(first);
    expect(toasts.items).toHaveLength(1);
    expect(timers.live.size).toBe(1);
    // the same error on another host is another toast
    toasts.push({ code: 'SSH_003', message: 'x', hostLabel: 'other' });
    expect(toasts.items).toHaveLength(2);
  });

  it('a sticky repeat makes the shown toast sticky', () => {
    const { timers, toasts } = store();
    toasts.push({ code: 'SSH_003', message: 'x' });
    toasts.push({ code: 'SSH_003', message: 'x', sticky: true });
    expect(timers.live.size).toBe(0);
    expect(toasts.items[0]?.sticky).toBe(true);
  });

  it('makes room by dropping the oldest non-sticky toast', () => {
    const { timers, toasts } = store(2);
    toasts.push({ code: 'A_001', message: 'sticky', sticky: true });
    toasts.push({ code: 'A_002', message: 'old' });
    toasts.push({ code: 'A_003', message: 'new' });
    expect(toasts.items.map((t) => t.message)).toEqual(['sticky', 'new']);
    expect(timers.live.size).toBe(1);
  });

  it('drops the oldest toast when all are sticky', () => {
    const { toasts } = store(2);
    for (const m of ['1', '2', '3']) toasts.push({ code: 'A_001', message: m, sticky: true });
    expect(toasts.items.map((t) => t.message)).toEqual(['2', '3']);
  });

  it('a pinned toast stays', () => {
    const { timers, toasts } = store();
    const id = toasts.push({ code: 'A_001', message: 'read me' });
    toasts.pin(id);
    toasts.pin(12345);
    timers.fireAll();
    expect(toasts.items.map((t) => [t.message, t.sticky])).toEqual([['read me', true]]);
  });

  it('dispose stops every timer', () => {
    const { timers, toasts } = store();
    toasts.push({ code: 'A_001', message: '1' });
    toasts.push({ code: 'A_001', message: '2' });
    toasts.dispose();
    expect(timers.live.size).toBe(0);
    expect(toasts.items).toEqual([]);
  });
});

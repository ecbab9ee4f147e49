import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IDLE_AFTER_MS, TabActivityStore } from './tabActivityStore.svelte';

describe('TabActivityStore', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a tab is busy from its first chunk until 700 ms after its last', () => {
    const store = new TabActivityStore();
    store.output('a');
    expect(store.isBusy('a')).toBe(true);
    // Chunks every 500 ms keep it busy well past the first 700 ms.
    for (let i = 0; i < 4; i++) {
      vi.advanceTimersByTime(500);
      store.output('a');
    }
    vi.advanceTimersByTime(IDLE_AFTER_MS - 1);
    expect(store.isBusy('a')).toBe(true);
    vi.advanceTimersByTime(1);
    expect(store.isBusy('a')).toBe(false);
  });

  it('publishes a new set only when a tab enters or leaves', () => {
    const store = new TabActivityStore();
    const published: Array<ReadonlySet<string>> = [store.busy];
    const record = () => {
      if (store.busy !== published.at(-1)) published.push(store.busy);
    };
    for (let i = 0; i < 50; i++) {
      store.output('a');
      record();
      vi.advanceTimersByTime(10);
      record();
    }
    vi.advanceTimersByTime(IDLE_AFTER_MS);
    record();
    expect(published.map((s) => [...s])).toEqual([[], ['a'], []]);
  });

  it('tabs keep their own timers', () => {
    const store = new TabActivityStore();
    store.output('a');
    vi.advanceTimersByTime(400);
    store.output('b');
    vi.advanceTimersByTime(300);
    expect([...store.busy]).toEqual(['b']);
    vi.advanceTimersByTime(400);
    expect([...store.busy]).toEqual([]);
  });

  it('remove takes a busy tab out at once and its old timer does nothing later', () => {
    const store = new TabActivityStore();
    store.output('a');
    store.output('b');
    store.remove('a');
    expect([...store.busy]).toEqual(['b']);
    const afterRemove = store.busy;
    vi.advanceTimersByTime(IDLE_AFTER_MS - 1);
    expect(store.busy).toBe(afterRemove);
    vi.advanceTimersByTime(1);
    expect([...store.busy]).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('removing an idle or unknown tab publishes nothing', () => {
    const store = new TabActivityStore();
    const before = store.busy;
    store.remove('nope');
    expect(store.busy).toBe(before);
  });
});

import { describe, expect, it } from 'vitest';
import { HostErrorStore } from './hostErrorStore.svelte';

describe('HostErrorStore', () => {
  type Step = ['set', number, string] | ['clear', number] | ['reset'];
  it.each<[string, Step[], Record<number, string>]>([
    ['a failed attempt marks the host', [['set', 1, 'refused']], { 1: 'refused' }],
    ['the latest failure replaces the text', [['set', 1, 'a'], ['set', 1, 'b']], { 1: 'b' }],
    ['a success clears only that host', [['set', 1, 'a'], ['set', 2, 'b'], ['clear', 1]], { 2: 'b' }],
    ['clearing a host without error changes nothing', [['set', 2, 'b'], ['clear', 3]], { 2: 'b' }],
    ['an empty message still marks the host', [['set', 4, '']], { 4: '' }],
    ['unsaved hosts are not marked', [['set', 0, 'x'], ['set', -1, 'y'], ['set', 1.5, 'z']], {}],
    ['reset forgets everything', [['set', 1, 'a'], ['reset']], {}],
  ])('%s', (_name, steps, expected) => {
    const store = new HostErrorStore();
    for (const step of steps) {
      if (step[0] === 'set') store.set(step[1], step[2]);
      else if (step[0] === 'clear') store.clear(step[1]);
      else store.reset();
    }
    expect(store.errors).toEqual(expected);
    for (const id of [0, 1, 2, 3, 4]) {
      expect(store.has(id)).toBe(id in expected);
      expect(store.message(id)).toBe(expected[id]);
    }
  });

  it('replaces its record on change, so readers of the old one see a stable value', () => {
    const store = new HostErrorStore();
    store.set(1, 'a');
    const before = store.errors;
    store.set(2, 'b');
    store.clear(1);
    expect(before).toEqual({ 1: 'a' });
  });
});

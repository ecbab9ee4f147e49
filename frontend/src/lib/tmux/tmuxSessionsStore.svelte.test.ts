// @vitest-environment jsdom
import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import { TmuxSessionsStore } from './tmuxSessionsStore.svelte';

describe('TmuxSessionsStore', () => {
  it('a listener sees every bump', () => {
    const store = new TmuxSessionsStore();
    const seen: number[] = [];
    const stop = $effect.root(() => {
      $effect(() => void seen.push(store.revision));
    });
    flushSync();
    store.bump();
    flushSync();
    store.bump();
    flushSync();
    stop();
    expect(seen).toEqual([0, 1, 2]);
  });
});

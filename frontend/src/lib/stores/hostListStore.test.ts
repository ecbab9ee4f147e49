import { afterEach, describe, expect, it } from 'vitest';
import type { Host } from '../bridge/models';
import { HostListStore } from './hostListStore.svelte';
import { toasts } from './toastStore.svelte';
import { deferred } from '../../test-utils/deferred';

const host = (id: number): Host =>
  ({ id, name: `h${id}`, hostName: `h${id}.example`, port: 22, username: 'u', authMethod: 'password' }) as Host;


afterEach(() => toasts.reset());

describe('HostListStore', () => {
  it('counts as loaded only once the host list arrived', async () => {
    let fail = true;
    const store = new HostListStore({
      hosts: async () => {
        if (fail) throw new Error('DB_002: read store: boom');
        return [host(1)];
      },
      groups: async () => [],
      keys: async () => [],
    });
    await store.load();
    expect(store.loaded).toBe(false);
    expect(toasts.items.map((t) => t.code)).toEqual(['DB_002']);
    fail = false;
    await store.load();
    expect(store.loaded).toBe(true);
    expect(store.hosts.map((h) => h.id)).toEqual([1]);
  });

  it('a slow older load does not overwrite a newer one', async () => {
    const answers = [deferred<Host[]>(), deferred<Host[]>()];
    let n = 0;
    const store = new HostListStore({
      hosts: () => (answers[n++] as ReturnType<typeof deferred<Host[]>>).promise,
      groups: async () => [],
      keys: async () => [],
    });
    const first = store.load();
    const second = store.load();
    answers[1]?.resolve([host(2)]);
    await second;
    answers[0]?.resolve([host(1)]);
    await first;
    expect(store.hosts.map((h) => h.id)).toEqual([2]);
  });
});

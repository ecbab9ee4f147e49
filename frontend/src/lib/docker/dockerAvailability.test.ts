import { afterEach, describe, expect, it } from 'vitest';
import { deferred } from '../../test-utils/deferred';
import { fakeBridge, settle, type FakeBridge, type Handler } from '../../test-utils/fakeBridge';
import { setBridge } from '../bridge/runtime';
import { DockerAvailabilityStore, DockerHostWatch } from './dockerAvailability.svelte';
import { dockerWatchStore } from './dockerWatchStore.svelte';

function watch(handlers: Record<string, Handler>): { b: FakeBridge; store: DockerAvailabilityStore; w: DockerHostWatch } {
  const b = fakeBridge(handlers);
  setBridge(b);
  const store = new DockerAvailabilityStore();
  return { b, store, w: new DockerHostWatch(6, store) };
}

afterEach(() => {
  setBridge(null);
  dockerWatchStore.clear(6);
});

describe('DockerHostWatch', () => {
  it('probes once per connected session and keeps the answer with its reason', async () => {
    const { b, store, w } = watch({
      'DockerService.CheckDockerAvailable': () => ({ available: false, error: 'permission denied on /var/run/docker.sock' }),
    });
    w.session('s1');
    w.session('s1');
    await settle();
    expect(b.calls).toEqual([{ op: 'DockerService.CheckDockerAvailable', args: [6, 's1'] }]);
    expect(store.get(6)).toEqual({ available: false, reason: 'permission denied on /var/run/docker.sock' });
  });

  it('forgets the answer and the watched states when the session goes, and ignores a late answer', async () => {
    const answer = deferred<unknown>();
    const { store, w } = watch({ 'DockerService.CheckDockerAvailable': () => answer.promise });
    dockerWatchStore.set(6, [{ name: 'web', state: 'running' }]);
    w.session('s1');
    w.session('');
    answer.resolve({ available: true });
    await settle();
    expect(store.get(6)).toBeUndefined();
    expect(dockerWatchStore.get(6)).toEqual([]);
  });

  it('lets go of the host Docker client on close only when it was used', async () => {
    const idle = watch({});
    idle.w.dispose();
    expect(idle.b.calls).toEqual([]);
    const used = watch({ 'DockerService.CheckDockerAvailable': () => ({ available: true }) });
    used.w.session('s2');
    await settle();
    expect(used.store.get(6)).toEqual({ available: true, reason: '' });
    used.w.dispose();
    expect(used.b.calls.at(-1)).toEqual({ op: 'DockerService.DockerDisconnect', args: [6] });
    expect(used.store.get(6)).toBeUndefined();
  });
});

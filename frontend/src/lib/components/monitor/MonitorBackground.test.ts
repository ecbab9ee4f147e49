// @vitest-environment jsdom
// The main window's background monitoring, driven by the connection store:
// a connected host with monitoring on is started once and its readings fill
// the window's history; a disconnect stops the listening, not the poller.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fakeBridge, settle, type FakeBridge } from '../../../test-utils/fakeBridge';
import type { Host } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import { connectionStore } from '../../connection/connectionStore.svelte';
import { reading } from '../../monitor/fixtures/readings';
import { monitorStore } from '../../monitor/monitorStore.svelte';
import MonitorBackground from './MonitorBackground.svelte';

const TAB = 'bg-tab';
const form = { id: 6, name: 'box', hostName: 'box.lan', port: 22, username: 'ann', authMethod: 'password' as const };
let root: Record<string, unknown> | null = null;
let b: FakeBridge;
let hosts: Record<number, Partial<Host>>;

function connect(sessionId: string): void {
  connectionStore.states.apply(TAB, { type: 'connecting', form });
  connectionStore.states.apply(TAB, { type: 'connected', sessionId, form, security: null, facts: {}, connectedAt: new Date().toISOString() });
  flushSync();
}

beforeEach(() => {
  b = fakeBridge();
  setBridge(b);
  hosts = { 6: { id: 6, monitoringEnabled: true } };
  root = mount(MonitorBackground, { target: document.body, props: { hostOf: (id: number) => hosts[id] as Host | undefined } });
});

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  connectionStore.states.remove(TAB);
  monitorStore.clear(6);
  document.body.innerHTML = '';
});

const starts = () => b.calls.filter((c) => c.op === 'MonitorService.MonitorStart').map((c) => c.args);

describe('background monitoring', () => {
  it('starts a connected host once and records its readings', async () => {
    connect('s1');
    await settle();
    expect(starts()).toEqual([[6, 's1']]);
    b.emit('monitor:update:6', reading(6));
    b.emit('monitor:update:6', reading(6));
    expect(monitorStore.get(6).history).toHaveLength(2);
  });

  it('stops listening when the host has no connected connection, without stopping the poller', async () => {
    connect('s1');
    connectionStore.states.remove(TAB);
    flushSync();
    await settle();
    expect(b.listenerCount('monitor:update:6')).toBe(0);
    expect(b.ops().filter((op) => op === 'MonitorService.MonitorStop')).toEqual([]);
  });

  it('leaves a host with monitoring off alone', async () => {
    hosts = { 6: { id: 6, monitoringEnabled: false } };
    connect('s1');
    await settle();
    expect(starts()).toEqual([]);
  });
});

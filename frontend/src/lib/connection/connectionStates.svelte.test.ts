// @vitest-environment jsdom
import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import type { ConnectForm, ConnectOptions } from './connectRules';
import type { ConnectionEvent } from './connectionState';
import { ConnectionStates } from './connectionStates.svelte';

const form = (id: number): ConnectForm => ({ id, name: `h${id}`, hostName: `h${id}.lan`, port: 22, username: 'u', authMethod: 'key', keyPath: '/k' });
const options: ConnectOptions = { persistent: false, attachOnly: false, quiet: false, keepTabOnFailure: false };
const connecting = (id: number): ConnectionEvent => ({ type: 'connecting', form: form(id) });
const connected = (id: number, sessionId: string): ConnectionEvent => ({
  type: 'connected',
  sessionId,
  form: form(id),
  security: null,
  facts: {},
  connectedAt: '2026-01-01T00:00:00Z',
});
const passphrase: ConnectionEvent = { type: 'passphrase-prompt', pending: { keyPath: '/k', form: form(1), retry: false, options } };

describe('ConnectionStates', () => {
  it('keeps tabs in the order they first connected, whatever their ids', () => {
    const states = new ConnectionStates();
    for (const tab of ['z', '10', 'a', '2']) states.apply(tab, connecting(1));
    states.apply('z', connected(1, 's'));
    expect(states.getConnections().map((c) => c.tabId)).toEqual(['z', '10', 'a', '2']);
  });

  it('the dialog shown is that of the first tab waiting; answering all of them moves on', () => {
    const states = new ConnectionStates();
    for (const tab of ['a', 'b', 'c']) states.apply(tab, connecting(1));
    states.apply('b', passphrase);
    states.apply('c', passphrase);
    expect(states.pendingPassphraseConn?.tabId).toBe('b');
    states.applyAll(['b', 'c', 'gone'], { type: 'prompt-cancelled', message: 'Locked' });
    expect(states.pendingPassphraseConn).toBeUndefined();
    expect(states.getConnections().map((c) => c.status)).toEqual(['connecting', 'error', 'error']);
    expect(states.get('gone')).toBeUndefined();
  });

  it('finds tabs by session and host, and forgets removed ones', () => {
    const states = new ConnectionStates();
    states.apply('a', connecting(1));
    states.apply('b', connecting(1));
    states.apply('b', connected(1, 's2'));
    expect(states.forSession('s2')?.tabId).toBe('b');
    expect(states.forHost(1)?.tabId).toBe('b');
    states.remove('b');
    expect(states.forSession('s2')).toBeUndefined();
    expect(states.forHost(1)?.tabId).toBe('a');
  });

  it('readers are told about changes', () => {
    const states = new ConnectionStates();
    const seen: (string | undefined)[] = [];
    const stop = $effect.root(() => {
      $effect(() => {
        seen.push(states.get('a')?.status);
      });
    });
    flushSync();
    states.apply('a', connecting(1));
    flushSync();
    states.apply('a', connected(1, 's'));
    flushSync();
    stop();
    expect(seen).toEqual([undefined, 'connecting', 'connected']);
  });
});

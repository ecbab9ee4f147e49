import { describe, expect, it } from 'vitest';
import { fakeBridge } from '../../test-utils/fakeBridge';
import { parseClosedEvent, parseWarningEvent, subscribeSshEvents } from './sshEvents';

describe('event payloads', () => {
  it.each<[unknown, unknown]>([
    [['s1', 0], { sessionId: 's1', exitStatus: 0 }],
    [['s1', 3], { sessionId: 's1', exitStatus: 3 }],
    [['s1', -1], { sessionId: 's1', exitStatus: -1 }],
    [['s1'], { sessionId: 's1', exitStatus: -1 }],
    [['s1', '0'], { sessionId: 's1', exitStatus: -1 }],
    [['s1', 1.5], { sessionId: 's1', exitStatus: -1 }],
    [[7, 0], null],
    [{}, null],
  ])('closed %j → %j', (data, expected) => {
    expect(parseClosedEvent(data)).toEqual(expected);
  });

  it.each<[unknown, unknown]>([
    [['s1', 'X11 forwarding unavailable: no xauth'], { sessionId: 's1', text: 'X11 forwarding unavailable: no xauth' }],
    [['s1'], { sessionId: 's1', text: '' }],
    [[], null],
  ])('warning %j → %j', (data, expected) => {
    expect(parseWarningEvent(data)).toEqual(expected);
  });
});

describe('subscribeSshEvents', () => {
  it('delivers output frames and well-formed events, drops malformed ones, and unsubscribes everything', () => {
    const bridge = fakeBridge();
    const got: string[] = [];
    const off = subscribeSshEvents(bridge, {
      output: (id, bytes) => got.push(`out ${id} ${[...bytes].join(',')}`),
      closed: (e) => got.push(`closed ${e.sessionId} ${e.exitStatus}`),
      warning: (e) => got.push(`warn ${e.sessionId} ${e.text}`),
    });
    bridge.emitStream('ssh:output', 's', Uint8Array.from([104, 105]));
    bridge.emit('ssh:output', ['s', 'aGk=']);
    bridge.emit('ssh:warning', ['s', 'careful']);
    bridge.emit('ssh:closed', 'garbage');
    bridge.emit('ssh:closed', ['s', -1]);
    off();
    bridge.emitStream('ssh:output', 's', Uint8Array.from([1]));
    expect(got).toEqual(['out s 104,105', 'warn s careful', 'closed s -1']);
    expect(['ssh:output', 'ssh:closed', 'ssh:warning'].map((n) => bridge.listenerCount(n))).toEqual([0, 0, 0]);
  });
});

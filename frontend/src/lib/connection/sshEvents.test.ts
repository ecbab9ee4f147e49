import { describe, expect, it } from 'vitest';
import { ExitSentinel } from './exitSentinel';
import { FakeClock } from './fakeClock';
import { parseClosedEvent, parseOutputEvent, parseWarningEvent, subscribeSshEvents, takeOutputChunk } from './sshEvents';

const b64 = (s: string | Uint8Array) => Buffer.from(s).toString('base64');

describe('event payloads', () => {
  it.each<[unknown, unknown]>([
    [['s1', 'aGk='], { sessionId: 's1', base64: 'aGk=' }],
    [['s1', ''], { sessionId: 's1', base64: '' }],
    [['', 'aGk='], null],
    [['s1'], null],
    [['s1', 42], null],
    ['s1', null],
    [null, null],
  ])('output %j → %j', (data, expected) => {
    expect(parseOutputEvent(data)).toEqual(expected);
  });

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
  function fakeBridge() {
    const listeners = new Map<string, Set<(d: unknown) => void>>();
    return {
      listeners,
      on(name: string, fn: (d: unknown) => void) {
        const set = listeners.get(name) ?? new Set();
        set.add(fn);
        listeners.set(name, set);
        return () => set.delete(fn);
      },
      emit(name: string, data: unknown) {
        for (const fn of listeners.get(name) ?? []) fn(data);
      },
    };
  }

  it('delivers well-formed events, drops malformed ones, and unsubscribes everything', () => {
    const bridge = fakeBridge();
    const got: string[] = [];
    const off = subscribeSshEvents(bridge.on, {
      output: (e) => got.push(`out ${e.sessionId}`),
      closed: (e) => got.push(`closed ${e.sessionId} ${e.exitStatus}`),
      warning: (e) => got.push(`warn ${e.sessionId} ${e.text}`),
    });
    bridge.emit('ssh:output', ['s', 'aGk=']);
    bridge.emit('ssh:output', 'garbage');
    bridge.emit('ssh:warning', ['s', 'careful']);
    bridge.emit('ssh:closed', ['s', -1]);
    off();
    bridge.emit('ssh:output', ['s', 'aGk=']);
    expect(got).toEqual(['out s', 'warn s careful', 'closed s -1']);
    expect([...bridge.listeners.values()].every((s) => s.size === 0)).toBe(true);
  });
});

describe('takeOutputChunk', () => {
  it.each([
    ['plain output', 'hello', 'hello', 5],
    ['marker-only chunk: nothing to show, all of it acknowledged', '\x1b_korvane;attach=ok\x1b\\', '', 21],
    ['marker amid output', 'a\x1b_korvane;exit=0\x1b\\b', 'ab', 20],
  ])('%s', (_name, input, shown, consumed) => {
    const chunk = takeOutputChunk(new ExitSentinel(new FakeClock()), { sessionId: 's', base64: b64(input) });
    expect(Buffer.from(chunk.bytes).toString('latin1')).toBe(shown);
    expect(chunk.consumed).toBe(consumed);
    expect(chunk.consumed).toBe(Buffer.byteLength(input, 'latin1'));
    expect(chunk.dropped).toBe(false);
  });

  it('passes invalid UTF-8 and split sequences through byte for byte', () => {
    const raw = Uint8Array.from([0xe2, 0x82, 0xff, 0x00]);
    const chunk = takeOutputChunk(new ExitSentinel(new FakeClock()), { sessionId: 's', base64: b64(raw) });
    expect([...chunk.bytes]).toEqual([...raw]);
  });

  it('records the wrapper exit code for the session', () => {
    const sentinel = new ExitSentinel(new FakeClock());
    takeOutputChunk(sentinel, { sessionId: 's', base64: b64('\x1b_korvane;exit=0\x1b\\') });
    expect(sentinel.closed('s', -1).endedOnPurpose).toBe(true);
  });

  it('drops a chunk that is not base64 but still credits it', () => {
    const chunk = takeOutputChunk(new ExitSentinel(new FakeClock()), { sessionId: 's', base64: 'aGVs*G8=' });
    expect(chunk).toMatchObject({ dropped: true, consumed: 5 });
    expect(chunk.bytes).toHaveLength(0);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BridgeClient, STREAM_FRAME, bridgeUrl, type SocketLike } from './client';
import { parseBridgeError } from '../errors';

/** A socket the test drives by hand: it opens, answers and drops on request. */
class FakeSocket implements SocketLike {
  onopen: ((ev: Event) => unknown) | null = null;
  onmessage: ((ev: MessageEvent) => unknown) | null = null;
  onclose: ((ev: CloseEvent) => unknown) | null = null;
  onerror: ((ev: Event) => unknown) | null = null;
  binaryType = 'blob';
  readonly sent: string[] = [];
  closed = false;

  constructor(readonly url: string) {}

  send(data: string): void {
    if (this.closed) throw new Error('send on a closed socket');
    this.sent.push(data);
  }

  close(): void {
    this.closed = true;
  }

  open(): void {
    this.onopen?.(new Event('open'));
  }

  receive(message: unknown): void {
    this.onmessage?.(new MessageEvent('message', { data: JSON.stringify(message) }));
  }

  receiveRaw(data: unknown): void {
    this.onmessage?.(new MessageEvent('message', { data }));
  }

  /** A binary frame, delivered as the browser does with binaryType "arraybuffer". */
  receiveBinary(frame: Uint8Array): void {
    if (this.binaryType !== 'arraybuffer') throw new Error(`binaryType is ${this.binaryType}`);
    this.receiveRaw(frame.buffer.slice(frame.byteOffset, frame.byteOffset + frame.byteLength));
  }

  drop(): void {
    this.closed = true;
    this.onerror?.(new Event('error'));
    this.onclose?.(new Event('close') as CloseEvent);
  }

  messages(): unknown[] {
    return this.sent.map((s) => JSON.parse(s) as unknown);
  }
}

function setup(options: { maxQueued?: number } = {}) {
  const sockets: FakeSocket[] = [];
  const Socket = class extends FakeSocket {
    constructor(url: string) {
      super(url);
      sockets.push(this);
    }
  };
  const client = new BridgeClient({ url: 'ws://127.0.0.1:9/bridge', WebSocket: Socket, ...options });
  const last = (): FakeSocket => {
    const s = sockets.at(-1);
    if (!s) throw new Error('no socket opened');
    return s;
  };
  return { client, sockets, last };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('calls', () => {
  it('sends the call and resolves with the result', async () => {
    const { client, last } = setup();
    const version = client.call<string>('App.GetVersion');
    last().open();
    expect(last().messages()).toEqual([{ id: 1, op: 'App.GetVersion', args: [] }]);
    last().receive({ id: 1, result: '1.2.3' });
    await expect(version).resolves.toBe('1.2.3');
  });

  it('resolves a void reply with undefined and matches replies by id', async () => {
    const { client, last } = setup();
    client.connect();
    last().open();
    const a = client.call('App.DeleteHost', [4]);
    const b = client.call('App.GetHost', [5]);
    const [first, second] = last().messages() as Array<{ id: number }>;
    last().receive({ id: second?.id, result: { id: 5 } });
    last().receive({ id: first?.id });
    await expect(a).resolves.toBeUndefined();
    await expect(b).resolves.toEqual({ id: 5 });
  });

  it('rejects with the error record as JSON text', async () => {
    const { client, last } = setup();
    const p = client.call('App.GetHost', []);
    last().open();
    const error = { message: 'App.GetHost expects 1 arguments, got 0', kind: 'TypeError' };
    last().receive({ id: 1, error });
    const rejection = await p.then(
      () => null,
      (e: unknown) => e,
    );
    expect(rejection).toBeInstanceOf(Error);
    expect((rejection as Error).message).toBe(JSON.stringify(error));
  });

  it('keeps the cause so the error code survives', async () => {
    const { client, last } = setup();
    const p = client.call('App.Connect', [1]);
    last().open();
    last().receive({
      id: 1,
      error: { message: 'SSH_006: no such host', cause: { code: 'SSH_006', message: 'no such host' }, kind: 'RuntimeError' },
    });
    const e = await p.catch((x: unknown) => x);
    expect(parseBridgeError(e)).toEqual({ code: 'SSH_006', message: 'no such host' });
  });

  it('ignores replies to unknown calls and frames that are not JSON', async () => {
    const { client, last } = setup();
    const p = client.call('App.GetVersion');
    last().open();
    last().receive({ id: 99, result: 'stray' });
    last().receiveRaw('not json');
    last().receiveRaw(new ArrayBuffer(4));
    last().receive({ id: 1, result: 'ok' });
    await expect(p).resolves.toBe('ok');
  });

  it('refuses arguments that cannot be sent', async () => {
    const { client } = setup();
    const e = await client.call('App.X', [10n]).catch((x: unknown) => x);
    expect(JSON.parse((e as Error).message)).toMatchObject({ kind: 'TypeError' });
  });
});

describe('events', () => {
  it.each([
    ['no value', {}, undefined],
    ['one value', { data: 'line' }, 'line'],
    ['one object', { data: { a: 1 } }, { a: 1 }],
    ['several values', { data: ['s1', 42] }, ['s1', 42]],
    ['null', { data: null }, null],
  ])('passes %s through', (_name, payload, expected) => {
    const { client, last } = setup();
    const seen: unknown[] = [];
    client.on('ssh:closed', (d) => seen.push(d));
    last().open();
    last().receive({ event: 'ssh:closed', ...payload });
    expect(seen).toEqual([expected]);
  });

  it('delivers only to listeners of that name, and survives a failing listener', () => {
    const { client, last } = setup();
    const seen: string[] = [];
    client.on('a', () => {
      throw new Error('listener bug');
    });
    client.on('a', () => seen.push('a2'));
    client.on('b', () => seen.push('b'));
    last().open();
    last().receive({ event: 'a' });
    expect(seen).toEqual(['a2']);
  });

  it('offAll from a listener stops the rest of that dispatch', () => {
    const { client, last } = setup();
    const seen: string[] = [];
    client.on('e', () => {
      seen.push('first');
      client.offAll('e');
    });
    client.on('e', () => seen.push('second'));
    last().open();
    last().receive({ event: 'e' });
    expect(seen).toEqual(['first']);
  });

  it('stops delivering after unsubscribe, even within the same dispatch', () => {
    const { client, last } = setup();
    const seen: string[] = [];
    let offSecond = (): void => undefined;
    client.on('e', () => {
      seen.push('first');
      offSecond();
    });
    offSecond = client.on('e', () => seen.push('second'));
    last().open();
    last().receive({ event: 'e' });
    last().receive({ event: 'e' });
    expect(seen).toEqual(['first', 'first']);
  });
});

describe('listen set', () => {
  it('sends listen for the first listener and unlisten for the last', () => {
    const { client, last } = setup();
    client.connect();
    last().open();
    const off1 = client.on('ssh:closed', () => undefined);
    const off2 = client.on('ssh:closed', () => undefined);
    off1();
    off1(); // a second call changes nothing
    expect(last().messages()).toEqual([{ listen: ['ssh:closed'] }]);
    off2();
    expect(last().messages()).toEqual([{ listen: ['ssh:closed'] }, { unlisten: ['ssh:closed'] }]);
  });

  it('sends the names registered before the socket opened in one message', () => {
    const { client, last } = setup();
    client.on('a', () => undefined);
    client.on('b', () => undefined);
    client.on('a', () => undefined);
    expect(last().sent).toEqual([]);
    last().open();
    expect(last().messages()).toEqual([{ listen: ['a', 'b'] }]);
  });

  it('offAll removes every listener of a name', () => {
    const { client, last } = setup();
    const seen: string[] = [];
    client.on('a', () => seen.push('1'));
    client.on('a', () => seen.push('2'));
    last().open();
    client.offAll('a');
    client.offAll('a');
    last().receive({ event: 'a' });
    expect(seen).toEqual([]);
    expect(last().messages()).toEqual([{ listen: ['a'] }, { unlisten: ['a'] }]);
  });
});

describe('ack', () => {
  it('sends the acknowledgement only while connected', () => {
    const { client, last } = setup();
    client.connect();
    client.ack('s1', 100);
    last().open();
    client.ack('s1', 4096);
    expect(last().messages()).toEqual([{ ack: 's1', bytes: 4096 }]);
  });

  it.each<[string, string, number]>([
    ['zero bytes', 's1', 0],
    ['a negative count', 's1', -5],
    ['a fraction', 's1', 1.5],
    ['NaN', 's1', Number.NaN],
    ['infinity', 's1', Infinity],
    ['no stream id', '', 10],
  ])('sends nothing for %s', (_name, id, bytes) => {
    const { client, last } = setup();
    client.connect();
    last().open();
    client.ack(id, bytes);
    expect(last().sent).toEqual([]);
  });
});

/** A stream frame as the backend builds it. */
function streamFrame(kind: string, id: string, payload: ArrayLike<number> = [], type = STREAM_FRAME): Uint8Array {
  const ascii = (t: string) => Array.from(t, (c) => c.charCodeAt(0));
  return Uint8Array.from([type, kind.length, ...ascii(kind), id.length, ...ascii(id), ...Array.from(payload)]);
}

const raw = (...parts: Array<number | string>) =>
  Uint8Array.from(parts.flatMap((p) => (typeof p === 'number' ? [p] : Array.from(p, (c) => c.charCodeAt(0)))));

describe('stream frames', () => {
  function streaming(kind = 'ssh:output') {
    const h = setup();
    const got: Array<[string, number[]]> = [];
    h.client.onStream(kind, (id, bytes) => void got.push([id, [...bytes]]));
    h.last().open();
    return { ...h, got };
  }

  it('asks for binary frames as ArrayBuffers', () => {
    const { last } = streaming();
    expect(last().binaryType).toBe('arraybuffer');
  });

  const all = Array.from({ length: 256 }, (_, i) => i);
  it.each<[string, Uint8Array, Array<[string, number[]]>]>([
    ['a chunk of bytes', streamFrame('ssh:output', 's1', [104, 105]), [['s1', [104, 105]]]],
    ['every byte value', streamFrame('ssh:output', 's1', all), [['s1', all]]],
    ['an empty payload', streamFrame('ssh:output', 's1'), [['s1', []]]],
    ['a 255-byte id', streamFrame('ssh:output', 'i'.repeat(255), [7]), [['i'.repeat(255), [7]]]],
    ['a kind nobody consumes', streamFrame('docker:output', 'c1', [1]), []],
  ])('delivers %s', (_name, frame, expected) => {
    const { last, got } = streaming();
    last().receiveBinary(frame);
    expect(got).toEqual(expected);
  });

  it('delivers a 255-byte kind', () => {
    const kind = 'k'.repeat(255);
    const { last, got } = streaming(kind);
    last().receiveBinary(streamFrame(kind, 's', [1]));
    expect(got).toEqual([['s', [1]]]);
  });

  it.each<[string, Uint8Array]>([
    ['an empty frame', raw()],
    ['a reserved frame type', streamFrame('ssh:output', 's1', [1], 0x02)],
    ['a type byte alone', raw(1)],
    ['a zero-length kind', raw(1, 0, 2, 's1', 'x')],
    ['a zero-length id', raw(1, 10, 'ssh:output', 0, 'x')],
    ['a kind longer than the frame', raw(1, 12, 'ssh:output')],
    ['no id length', raw(1, 10, 'ssh:output')],
    ['an id longer than the frame', raw(1, 10, 'ssh:output', 5, 's1')],
  ])('ignores %s without throwing', (_name, frame) => {
    const { last, got } = streaming();
    expect(() => last().receiveBinary(frame)).not.toThrow();
    // The socket goes on working.
    last().receiveBinary(streamFrame('ssh:output', 's1', [1]));
    expect(got).toEqual([['s1', [1]]]);
  });

  it('warns once for each kind of broken frame', () => {
    const { last } = streaming();
    for (let i = 0; i < 3; i++) {
      last().receiveBinary(raw(1, 0));
      last().receiveBinary(raw(9, 1, 'k', 1, 'i'));
      last().receiveBinary(raw(1, 10, 'ssh:output', 0));
    }
    expect(console.warn).toHaveBeenCalledTimes(2);
  });

  it('hands consumers a view of the received frame, not a copy', () => {
    const { client, last } = streaming();
    const views: Uint8Array[] = [];
    client.onStream('ssh:output', (_id, bytes) => void views.push(bytes));
    const buffer = streamFrame('ssh:output', 's1', [5, 6, 7]).buffer;
    last().receiveRaw(buffer);
    expect(views[0]?.buffer).toBe(buffer);
    expect(views[0]?.byteOffset).toBe(2 + 'ssh:output'.length + 1 + 's1'.length);
    expect([...(views[0] ?? [])]).toEqual([5, 6, 7]);
  });

  it('keeps streams and events of one name apart', () => {
    const { client, last, got } = streaming();
    const events: unknown[] = [];
    client.on('ssh:output', (d) => events.push(d));
    last().receive({ event: 'ssh:output', data: ['s1', 'aGk='] });
    last().receiveBinary(streamFrame('ssh:output', 's1', [1]));
    expect(events).toEqual([['s1', 'aGk=']]);
    expect(got).toEqual([['s1', [1]]]);
  });

  it('survives a failing consumer and skips one removed during the dispatch', () => {
    const { client, last, got } = streaming();
    let offLater = (): void => undefined;
    client.onStream('ssh:output', () => {
      offLater();
      throw new Error('consumer bug');
    });
    offLater = client.onStream('ssh:output', () => void got.push(['late', []]));
    last().receiveBinary(streamFrame('ssh:output', 's1', [1]));
    expect(got).toEqual([['s1', [1]]]);
    expect(console.error).toHaveBeenCalledTimes(1);
  });
});

describe('listen set of events and streams', () => {
  it('listens when a name gets its first listener of either sort, and unlistens after the last', () => {
    const { client, last } = setup();
    client.connect();
    last().open();
    const offStream = client.onStream('ssh:output', () => undefined);
    const offEvent = client.on('ssh:output', () => undefined);
    offStream();
    expect(last().messages()).toEqual([{ listen: ['ssh:output'] }]);
    offEvent();
    const offAgain = client.onStream('ssh:output', () => undefined);
    offAgain();
    expect(last().messages()).toEqual([
      { listen: ['ssh:output'] },
      { unlisten: ['ssh:output'] },
      { listen: ['ssh:output'] },
      { unlisten: ['ssh:output'] },
    ]);
  });

  it('re-sends stream kinds after a reconnect and delivers on the new socket', () => {
    const { client, last } = setup();
    const got: string[] = [];
    client.onStream('ssh:output', (id) => void got.push(id));
    client.on('ssh:closed', () => undefined);
    last().open();
    last().drop();
    vi.advanceTimersByTime(250);
    last().open();
    expect(last().messages()).toEqual([{ listen: ['ssh:output', 'ssh:closed'] }]);
    last().receiveBinary(streamFrame('ssh:output', 's2'));
    expect(got).toEqual(['s2']);
  });

  it('offAll removes stream consumers too', () => {
    const { client, last } = setup();
    const got: string[] = [];
    client.onStream('ssh:output', (id) => void got.push(id));
    last().open();
    client.offAll('ssh:output');
    last().receiveBinary(streamFrame('ssh:output', 's1'));
    expect(got).toEqual([]);
    expect(last().messages()).toEqual([{ listen: ['ssh:output'] }, { unlisten: ['ssh:output'] }]);
  });
});

describe('reconnect', () => {
  it('rejects calls sent on a dropped socket and re-sends the listen set', async () => {
    const { client, sockets, last } = setup();
    client.on('a', () => undefined);
    client.on('b', () => undefined);
    const lost = client.call('App.GetHosts');
    last().open();
    last().drop();
    const e = await lost.catch((x: unknown) => x);
    expect(JSON.parse((e as Error).message)).toEqual({ message: 'bridge disconnected', kind: 'RuntimeError' });

    vi.advanceTimersByTime(249);
    expect(sockets).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(sockets).toHaveLength(2);
    last().open();
    expect(last().messages()).toEqual([{ listen: ['a', 'b'] }]);
  });

  it('backs off from 250 ms doubling up to 5 s, and starts over after a connection', () => {
    const { client, sockets, last } = setup();
    client.connect();
    const delays: number[] = [];
    for (let i = 0; i < 7; i++) {
      last().drop();
      const before = sockets.length;
      let waited = 0;
      while (sockets.length === before && waited < 10_000) {
        vi.advanceTimersByTime(50);
        waited += 50;
      }
      delays.push(waited);
    }
    expect(delays).toEqual([250, 500, 1000, 2000, 4000, 5000, 5000]);

    last().open();
    last().drop();
    vi.advanceTimersByTime(250);
    expect(sockets).toHaveLength(9);
  });

  it('keeps calls made while disconnected and sends them in order once connected', async () => {
    const { client, last } = setup();
    client.connect();
    last().drop();
    const a = client.call('App.A', [1]);
    const b = client.call('App.B', [2]);
    vi.advanceTimersByTime(250);
    expect(last().sent).toEqual([]);
    last().open();
    expect(last().messages()).toEqual([
      { id: 1, op: 'App.A', args: [1] },
      { id: 2, op: 'App.B', args: [2] },
    ]);
    last().receive({ id: 1, result: 'a' });
    last().receive({ id: 2, result: 'b' });
    await expect(Promise.all([a, b])).resolves.toEqual(['a', 'b']);
  });

  it('queued calls survive a failed connection attempt', async () => {
    const { client, last } = setup();
    const p = client.call('App.A');
    last().drop();
    vi.advanceTimersByTime(250);
    last().open();
    expect(last().messages()).toEqual([{ id: 1, op: 'App.A', args: [] }]);
    last().receive({ id: 1, result: 1 });
    await expect(p).resolves.toBe(1);
  });

  it('bounds the calls waiting for a connection', async () => {
    const { client, last } = setup({ maxQueued: 2 });
    const waiting = [client.call('A'), client.call('B')];
    const refused = await client.call('C').catch((x: unknown) => x);
    expect(JSON.parse((refused as Error).message)).toEqual({ message: 'bridge queue full', kind: 'RuntimeError' });
    // once they are sent there is room again
    last().open();
    expect(last().messages()).toHaveLength(2);
    const c = client.call('C');
    const { id } = last().messages().at(-1) as { id: number };
    last().receive({ id, result: 'c' });
    await expect(c).resolves.toBe('c');
    last().receive({ id: 1 });
    last().receive({ id: 2 });
    await Promise.all(waiting);
  });

  it('close rejects everything and stops reconnecting', async () => {
    const { client, sockets, last } = setup();
    const sent = client.call('App.A');
    last().open();
    last().drop();
    const queued = client.call('App.B');
    client.close();
    const errors = await Promise.all([sent, queued].map((p) => p.catch((x: unknown) => (x as Error).message)));
    expect(errors.map((m) => (JSON.parse(m as string) as { message: string }).message)).toEqual([
      'bridge disconnected',
      'bridge closed',
    ]);
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(1);
    await expect(client.call('App.C')).rejects.toThrow('bridge closed');
    expect(client.state).toBe('closed');
  });

  it('closing an open client closes its socket', async () => {
    const { client, last } = setup();
    const p = client.call('App.A');
    last().open();
    client.close();
    expect(last().closed).toBe(true);
    await expect(p).rejects.toThrow('bridge closed');
  });

  it('retries when the socket cannot even be created', () => {
    let attempts = 0;
    const Broken = class extends FakeSocket {
      constructor(url: string) {
        attempts++;
        if (attempts < 3) throw new Error('bad url');
        super(url);
      }
    };
    const client = new BridgeClient({ url: 'ws://x/bridge', WebSocket: Broken });
    client.connect();
    vi.advanceTimersByTime(250 + 500);
    expect(attempts).toBe(3);
    expect(client.state).toBe('connecting');
    client.close();
  });
});

describe('bridgeUrl', () => {
  it.each([
    [{ protocol: 'http:', host: '127.0.0.5:4567' }, undefined, 'ws://127.0.0.5:4567/bridge'],
    [{ protocol: 'https:', host: 'example.test' }, undefined, 'wss://example.test/bridge'],
    [{ protocol: 'korvane:', host: 'app' }, 'ws://127.0.0.1:9/bridge?t=1', 'ws://127.0.0.1:9/bridge?t=1'],
    [{ protocol: 'http:', host: 'h:1' }, '', 'ws://h:1/bridge'],
  ])('%o with %s → %s', (location, override, url) => {
    expect(bridgeUrl(location, override)).toBe(url);
  });
});

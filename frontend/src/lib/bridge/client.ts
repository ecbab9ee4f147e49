// The page's one channel to the backend: a WebSocket carrying JSON text
// frames for calls and events, and binary frames for byte streams.
//
//   call   → {"id":7,"op":"App.GetVersion","args":[...]}
//   reply  ← {"id":7,"result":<value>}        (no "result" for void)
//          ← {"id":7,"error":{"message":"...","cause":...,"kind":"RuntimeError"|"TypeError"}}
//   event  ← {"event":"ssh:closed","data":<value>}
//   stream ← binary: 0x01, K, kind (K bytes), I, id (I bytes), the bytes
//   listen → {"listen":[names]} / {"unlisten":[names]}
//   ack    → {"ack":"<stream id>","bytes":<n>}
//
// A stream frame: byte 0 is the frame type (0x01; other values are reserved
// and ignored), then the length (1..255) and ASCII text of the stream's kind
// (the name a window listens to, e.g. "ssh:output"), then the length
// (1..255) and ASCII text of the stream's id (for "ssh:output" the session
// id); the rest of the frame is the stream's bytes, possibly none. A frame
// too short for its lengths, or with a zero length, is ignored.
//
// The server only sends the events and streams a window listens to, so the
// client tells it when a name gets its first listener (event listener or
// stream consumer alike) or loses its last one, and repeats the whole set
// after every (re)connect. A stream is flow-controlled per window: the
// server stops reading it while too much of what it sent is unacknowledged,
// so a consumer acknowledges every byte it received exactly once, when it
// has consumed it. A stream's end is an ordinary event after its last frame.
// A dropped socket is reopened with backoff; calls already sent on it fail,
// calls made while disconnected wait for the next connection.

/** What the client needs of a WebSocket; the browser's WebSocket fits. */
export interface SocketLike {
  /** Set to "arraybuffer": binary frames arrive as ArrayBuffers. */
  binaryType: string;
  send(data: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((ev: Event) => unknown) | null;
  onmessage: ((ev: MessageEvent) => unknown) | null;
  onclose: ((ev: CloseEvent) => unknown) | null;
  onerror: ((ev: Event) => unknown) | null;
}

export type SocketConstructor = new (url: string, protocols?: string[]) => SocketLike;

/** The error record of a failed call, as the backend sends it. */
export interface BridgeErrorRecord {
  message: string;
  cause?: unknown;
  /** "RuntimeError" (the operation failed) or "TypeError" (it was called wrongly). */
  kind?: string;
}

export type BridgeListener = (data: unknown) => void;

/**
 * Takes one frame of a stream: `bytes` is a view into the frame as it came
 * off the socket (not a copy), valid for as long as the consumer keeps it.
 */
export type StreamConsumer = (id: string, bytes: Uint8Array) => void;

export interface BridgeClientOptions {
  url: string;
  /** WebSocket subprotocols to offer (the desktop windows prove themselves with one). */
  protocols?: string[];
  /** Defaults to the browser's WebSocket. */
  WebSocket?: SocketConstructor;
  /** Calls waiting for a connection beyond this many are refused. */
  maxQueued?: number;
  minBackoffMs?: number;
  maxBackoffMs?: number;
}

export type ConnectionState = 'idle' | 'connecting' | 'open' | 'closed';

interface PendingCall {
  frame: string;
  sent: boolean;
  resolve: (value: unknown) => void;
  reject: (error: Error) => void;
}

/** A listener of a name: of its events, or of its stream frames. */
type Registration = { event: BridgeListener; stream?: undefined } | { stream: StreamConsumer; event?: undefined };

/** The first byte of a binary frame that carries stream bytes. */
export const STREAM_FRAME = 0x01;

type FrameProblem = 'type' | 'short' | 'empty name';

/**
 * The ASCII text of bytes [from, to), at most 255 of them. For names this
 * short fromCharCode over a view is the cheapest way in Chromium: about half
 * the time of a loop of string appends and a third of a TextDecoder's.
 */
function ascii(bytes: Uint8Array, from: number, to: number): string {
  return String.fromCharCode.apply(null, bytes.subarray(from, to) as unknown as number[]);
}

function isArrayBuffer(data: unknown): data is ArrayBuffer {
  // By tag: a buffer from another realm (a test's socket) fails instanceof.
  return data instanceof ArrayBuffer || Object.prototype.toString.call(data) === '[object ArrayBuffer]';
}

export const DISCONNECTED = 'bridge disconnected';
export const QUEUE_FULL = 'bridge queue full';
export const CLIENT_CLOSED = 'bridge closed';

/** The Error a failed call rejects with: its message is the record as JSON. */
export function bridgeError(record: BridgeErrorRecord): Error {
  return new Error(JSON.stringify(record));
}

function runtimeError(message: string): Error {
  return bridgeError({ message, kind: 'RuntimeError' });
}

function toRecord(error: unknown): BridgeErrorRecord {
  if (error !== null && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return error as BridgeErrorRecord;
  }
  return { message: typeof error === 'string' ? error : JSON.stringify(error) ?? String(error), kind: 'RuntimeError' };
}

interface Location {
  protocol: string;
  host: string;
}

/**
 * The bridge address: the one the desktop shell hands the page, else the
 * "/bridge" endpoint of the server that served the page (browser mode, where
 * the browser sends the session cookie by itself).
 */
export function bridgeUrl(location: Location, override?: string | null): string {
  if (override) return override;
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  return `${scheme}://${location.host}/bridge`;
}

export class BridgeClient {
  readonly #url: string;
  readonly #protocols: string[] | undefined;
  readonly #Socket: SocketConstructor;
  readonly #maxQueued: number;
  readonly #minBackoff: number;
  readonly #maxBackoff: number;

  #socket: SocketLike | null = null;
  #state: ConnectionState = 'idle';
  #backoff: number;
  #retryTimer: ReturnType<typeof setTimeout> | null = null;
  #nextId = 1;
  /** Every unanswered call, sent or waiting, in call order. */
  readonly #calls = new Map<number, PendingCall>();
  #waiting = 0;
  readonly #listeners = new Map<string, Set<Registration>>();
  readonly #warned = new Set<FrameProblem>();

  constructor(options: BridgeClientOptions) {
    this.#url = options.url;
    this.#protocols = options.protocols;
    const Socket = options.WebSocket ?? (globalThis.WebSocket as SocketConstructor | undefined);
    if (!Socket) throw new Error('no WebSocket implementation available');
    this.#Socket = Socket;
    this.#maxQueued = options.maxQueued ?? 1000;
    this.#minBackoff = options.minBackoffMs ?? 250;
    this.#maxBackoff = options.maxBackoffMs ?? 5000;
    this.#backoff = this.#minBackoff;
  }

  get state(): ConnectionState {
    return this.#state;
  }

  /** Opens the socket if it is not open or opening yet; calls and listeners do this by themselves. */
  connect(): void {
    if (this.#state !== 'idle') return;
    this.#open();
  }

  call<T = unknown>(op: string, args: readonly unknown[] = []): Promise<T> {
    if (this.#state === 'closed') return Promise.reject(runtimeError(CLIENT_CLOSED));
    const id = this.#nextId++;
    let frame: string;
    try {
      frame = JSON.stringify({ id, op, args });
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      return Promise.reject(bridgeError({ message: `${op}: arguments cannot be sent: ${message}`, kind: 'TypeError' }));
    }
    if (this.#state !== 'open' && this.#waiting >= this.#maxQueued) {
      return Promise.reject(runtimeError(QUEUE_FULL));
    }
    return new Promise<T>((resolve, reject) => {
      const pending: PendingCall = { frame, sent: false, resolve: resolve as (v: unknown) => void, reject };
      this.#calls.set(id, pending);
      if (this.#state === 'open') {
        this.#sendCall(pending);
      } else {
        this.#waiting++;
        this.connect();
      }
    });
  }

  /** Adds a listener for an event; returns the function that removes it again. */
  on(name: string, fn: BridgeListener): () => void {
    return this.#add(name, { event: fn });
  }

  /**
   * Adds a consumer of the stream frames of a kind ("ssh:output"); returns
   * the function that removes it again. It counts as a listener of that
   * name, like `on`. The consumer owes the server an `ack` for every byte.
   */
  onStream(kind: string, fn: StreamConsumer): () => void {
    return this.#add(kind, { stream: fn });
  }

  #add(name: string, reg: Registration): () => void {
    let set = this.#listeners.get(name);
    if (!set) {
      set = new Set();
      this.#listeners.set(name, set);
    }
    set.add(reg);
    if (set.size === 1 && this.#state === 'open') this.#send({ listen: [name] });
    if (this.#state === 'idle') this.connect();
    return () => this.#remove(name, reg);
  }

  /** Removes every listener of a name, event listeners and stream consumers alike. */
  offAll(name: string): void {
    const set = this.#listeners.get(name);
    if (!set) return;
    // Cleared too, so a dispatch already under way skips them.
    set.clear();
    this.#listeners.delete(name);
    if (this.#state === 'open') this.#send({ unlisten: [name] });
  }

  /** Tells the backend that `bytes` (a positive integer) more bytes of a stream were consumed. */
  ack(streamId: string, bytes: number): void {
    if (typeof streamId !== 'string' || streamId === '' || !Number.isSafeInteger(bytes) || bytes <= 0) {
      console.warn('bridge: ignoring an acknowledgement that is not a positive byte count', streamId, bytes);
      return;
    }
    // Flow control belongs to a connection; a new one starts from scratch.
    if (this.#state === 'open') this.#send({ ack: streamId, bytes });
  }

  /** Closes the socket for good; every unanswered call fails. */
  close(): void {
    if (this.#state === 'closed') return;
    this.#state = 'closed';
    if (this.#retryTimer !== null) clearTimeout(this.#retryTimer);
    this.#retryTimer = null;
    this.#dropSocket();
    const calls = [...this.#calls.values()];
    this.#calls.clear();
    this.#waiting = 0;
    for (const c of calls) c.reject(runtimeError(CLIENT_CLOSED));
    this.#listeners.clear();
  }

  #remove(name: string, reg: Registration): void {
    const set = this.#listeners.get(name);
    if (!set || !set.delete(reg)) return;
    if (set.size > 0) return;
    this.#listeners.delete(name);
    if (this.#state === 'open') this.#send({ unlisten: [name] });
  }

  #open(): void {
    this.#state = 'connecting';
    let socket: SocketLike;
    try {
      socket = this.#protocols ? new this.#Socket(this.#url, this.#protocols) : new this.#Socket(this.#url);
    } catch (e) {
      console.warn('bridge: cannot open socket', e);
      this.#scheduleRetry();
      return;
    }
    this.#socket = socket;
    socket.binaryType = 'arraybuffer';
    socket.onopen = () => {
      if (this.#socket === socket) this.#onOpen();
    };
    socket.onmessage = (ev) => {
      if (this.#socket === socket) this.#onMessage(ev.data);
    };
    socket.onclose = () => {
      if (this.#socket === socket) this.#onClose();
    };
    // An error is always followed by a close event, which does the work.
    socket.onerror = () => undefined;
  }

  #onOpen(): void {
    this.#state = 'open';
    this.#backoff = this.#minBackoff;
    if (this.#listeners.size > 0) this.#send({ listen: [...this.#listeners.keys()] });
    for (const pending of this.#calls.values()) {
      if (pending.sent) continue;
      this.#waiting--;
      this.#sendCall(pending);
    }
  }

  #onClose(): void {
    this.#dropSocket();
    this.#state = 'connecting';
    // Calls sent on the dropped socket are lost with it: the backend may or
    // may not have run them, so only the caller can decide what to do.
    for (const [id, pending] of [...this.#calls]) {
      if (!pending.sent) continue;
      this.#calls.delete(id);
      pending.reject(runtimeError(DISCONNECTED));
    }
    this.#scheduleRetry();
  }

  #scheduleRetry(): void {
    const delay = this.#backoff;
    this.#backoff = Math.min(this.#backoff * 2, this.#maxBackoff);
    this.#retryTimer = setTimeout(() => {
      this.#retryTimer = null;
      if (this.#state === 'connecting') this.#open();
    }, delay);
  }

  #dropSocket(): void {
    const socket = this.#socket;
    this.#socket = null;
    if (!socket) return;
    socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
    try {
      socket.close();
    } catch {
      // already closed
    }
  }

  #sendCall(pending: PendingCall): void {
    pending.sent = true;
    this.#sendText(pending.frame);
  }

  #onMessage(data: unknown): void {
    if (typeof data !== 'string') {
      if (isArrayBuffer(data)) this.#onBinary(data);
      return;
    }
    let msg: unknown;
    try {
      msg = JSON.parse(data);
    } catch {
      console.warn('bridge: ignoring a frame that is not JSON');
      return;
    }
    if (msg === null || typeof msg !== 'object') return;
    const m = msg as Record<string, unknown>;
    if (typeof m.id === 'number') {
      const pending = this.#calls.get(m.id);
      if (!pending) return;
      this.#calls.delete(m.id);
      if ('error' in m && m.error !== undefined && m.error !== null) {
        pending.reject(bridgeError(toRecord(m.error)));
      } else {
        pending.resolve(m.result);
      }
      return;
    }
    if (typeof m.event === 'string') this.#dispatch(m.event, m.data);
  }

  #dispatch(name: string, data: unknown): void {
    const set = this.#listeners.get(name);
    if (!set) return;
    for (const reg of [...set]) {
      // A listener removed by an earlier one in this round is not called.
      if (!reg.event || !set.has(reg)) continue;
      try {
        reg.event(data);
      } catch (e) {
        console.error(`bridge: listener of ${name} failed`, e);
      }
    }
  }

  /** A binary frame: stream bytes for the consumers of its kind. */
  #onBinary(buffer: ArrayBuffer): void {
    const frame = new Uint8Array(buffer);
    const n = frame.length;
    if (n === 0) return this.#malformed('short');
    if (frame[0] !== STREAM_FRAME) return this.#malformed('type');
    if (n < 2) return this.#malformed('short');
    const kindEnd = 2 + frame[1]!;
    if (kindEnd === 2) return this.#malformed('empty name');
    if (n <= kindEnd) return this.#malformed('short');
    const idEnd = kindEnd + 1 + frame[kindEnd]!;
    if (idEnd === kindEnd + 1) return this.#malformed('empty name');
    if (n < idEnd) return this.#malformed('short');
    const kind = ascii(frame, 2, kindEnd);
    const set = this.#listeners.get(kind);
    if (!set) return;
    const id = ascii(frame, kindEnd + 1, idEnd);
    const bytes = frame.subarray(idEnd);
    for (const reg of [...set]) {
      if (!reg.stream || !set.has(reg)) continue;
      try {
        reg.stream(id, bytes);
      } catch (e) {
        console.error(`bridge: consumer of ${kind} failed`, e);
      }
    }
  }

  #malformed(problem: FrameProblem): void {
    if (this.#warned.has(problem)) return;
    this.#warned.add(problem);
    const what = {
      type: 'a binary frame of an unknown type',
      short: 'a stream frame shorter than its header says',
      'empty name': 'a stream frame with an empty kind or id',
    }[problem];
    console.warn(`bridge: ignoring ${what} (further ones are ignored silently)`);
  }

  #send(message: object): void {
    this.#sendText(JSON.stringify(message));
  }

  #sendText(text: string): void {
    try {
      this.#socket?.send(text);
    } catch (e) {
      // The close event that follows reports the loss.
      console.warn('bridge: send failed', e);
    }
  }
}

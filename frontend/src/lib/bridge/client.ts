// The page's one channel to the backend: a WebSocket carrying JSON text
// frames.
//
//   call   → {"id":7,"op":"App.GetVersion","args":[...]}
//   reply  ← {"id":7,"result":<value>}        (no "result" for void)
//          ← {"id":7,"error":{"message":"...","cause":...,"kind":"RuntimeError"|"TypeError"}}
//   event  ← {"event":"ssh:output","data":<value>}
//   listen → {"listen":[names]} / {"unlisten":[names]}
//   ack    → {"ack":"<stream id>","bytes":<n>}
//
// The server only sends the events a window listens to, so the client tells
// it when a name gets its first listener or loses its last one, and repeats
// the whole set after every (re)connect. A dropped socket is reopened with
// backoff; calls already sent on it fail, calls made while disconnected wait
// for the next connection.

/** What the client needs of a WebSocket; the browser's WebSocket fits. */
export interface SocketLike {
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

interface Registration {
  fn: BridgeListener;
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
    const reg: Registration = { fn };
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

  /** Removes every listener of an event. */
  offAll(name: string): void {
    const set = this.#listeners.get(name);
    if (!set) return;
    // Cleared too, so a dispatch already under way skips them.
    set.clear();
    this.#listeners.delete(name);
    if (this.#state === 'open') this.#send({ unlisten: [name] });
  }

  /** Tells the backend that `bytes` more bytes of a stream were consumed. */
  ack(streamId: string, bytes: number): void {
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
    if (typeof data !== 'string') return;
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
      if (!set.has(reg)) continue;
      try {
        reg.fn(data);
      } catch (e) {
        console.error(`bridge: listener of ${name} failed`, e);
      }
    }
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

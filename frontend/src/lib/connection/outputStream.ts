// A shell's output on its way from the bridge to the terminal: "ssh:output"
// carries the bytes in standard base64, which are decoded straight into
// bytes (never through a character decoding, so a UTF-8 sequence split
// across two chunks reaches the terminal whole), and the bytes the terminal
// has written are acknowledged back to the backend, which holds a stream's
// reader until enough of what it sent has been consumed.

import { realTimers, type Timers } from './timers';

const INVALID = -1;
const PAD = -2;
const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const VALUES = (() => {
  const t = new Int8Array(128).fill(INVALID);
  for (let i = 0; i < ALPHABET.length; i++) t[ALPHABET.charCodeAt(i)] = i;
  t['='.charCodeAt(0)] = PAD;
  return t;
})();

export class Base64Error extends Error {
  constructor(detail: string) {
    super(`invalid base64: ${detail}`);
    this.name = 'Base64Error';
  }
}

function valueAt(text: string, i: number): number {
  const c = text.charCodeAt(i);
  return c < 128 ? (VALUES[c] ?? INVALID) : INVALID;
}

/**
 * Decodes standard base64 (padded, or unpadded) into bytes. Anything else
 * (other characters, padding inside the text, a length that cannot be
 * base64) throws a Base64Error.
 */
export function decodeBase64(text: string): Uint8Array {
  let len = text.length;
  if (len % 4 === 0 && len > 0) {
    if (text.charCodeAt(len - 1) === 61) len--;
    if (text.charCodeAt(len - 1) === 61) len--;
  }
  const rest = len % 4;
  if (rest === 1) throw new Base64Error('bad length');
  const out = new Uint8Array(((len - rest) / 4) * 3 + (rest === 0 ? 0 : rest - 1));
  let o = 0;
  let i = 0;
  const take = () => {
    const v = valueAt(text, i);
    if (v < 0) throw new Base64Error(`unexpected character at ${i}`);
    i++;
    return v;
  };
  for (; i + 4 <= len; ) {
    const n = (take() << 18) | (take() << 12) | (take() << 6) | take();
    out[o++] = n >> 16;
    out[o++] = (n >> 8) & 0xff;
    out[o++] = n & 0xff;
  }
  if (rest === 2) {
    const n = (take() << 18) | (take() << 12);
    out[o++] = n >> 16;
  } else if (rest === 3) {
    const n = (take() << 18) | (take() << 12) | (take() << 6);
    out[o++] = n >> 16;
    out[o++] = (n >> 8) & 0xff;
  }
  return out;
}

/** Where acknowledgements go: the bridge's `ack`. */
export type AckSink = (streamId: string, bytes: number) => void;

export interface AckBatcherOptions {
  timers?: Timers;
  /** A stream's pending count is sent at once when it reaches this. */
  maxPendingBytes?: number;
  /** Otherwise it is sent this long after the first unsent write. */
  flushDelayMs?: number;
}

export const ACK_MAX_PENDING_BYTES = 32 * 1024;
export const ACK_FLUSH_DELAY_MS = 20;

/**
 * Gathers the written-byte counts of every stream and sends one
 * acknowledgement per stream: at once when a stream has enough pending,
 * else after a short delay, so a busy shell is not one bridge message per
 * chunk and a quiet one is never left waiting.
 */
export class AckBatcher {
  readonly #sink: AckSink;
  readonly #timers: Timers;
  readonly #maxPending: number;
  readonly #delay: number;
  readonly #pending = new Map<string, number>();
  #timer: unknown = null;

  constructor(sink: AckSink, options: AckBatcherOptions = {}) {
    this.#sink = sink;
    this.#timers = options.timers ?? realTimers;
    this.#maxPending = options.maxPendingBytes ?? ACK_MAX_PENDING_BYTES;
    this.#delay = options.flushDelayMs ?? ACK_FLUSH_DELAY_MS;
  }

  /** The terminal has written `bytes` bytes of the stream. */
  written(streamId: string, bytes: number): void {
    if (!Number.isFinite(bytes) || bytes <= 0) return;
    const total = (this.#pending.get(streamId) ?? 0) + Math.floor(bytes);
    if (total <= 0) return;
    this.#pending.set(streamId, total);
    if (total >= this.#maxPending) this.flush(streamId);
    else if (this.#timer === null) this.#timer = this.#timers.setTimeout(() => this.#onTimer(), this.#delay);
  }

  /** Sends what is pending, for one stream or for all. */
  flush(streamId?: string): void {
    const ids = streamId === undefined ? [...this.#pending.keys()] : [streamId];
    for (const id of ids) {
      const n = this.#pending.get(id);
      if (n === undefined) continue;
      this.#pending.delete(id);
      this.#sink(id, n);
    }
    if (this.#pending.size === 0) this.#stopTimer();
  }

  /** Drops a stream's pending count unsent (its session has ended). */
  forget(streamId: string): void {
    this.#pending.delete(streamId);
    if (this.#pending.size === 0) this.#stopTimer();
  }

  /** Bytes written but not yet acknowledged for the stream. */
  pending(streamId: string): number {
    return this.#pending.get(streamId) ?? 0;
  }

  /** Sends everything pending and stops the timer. */
  dispose(): void {
    this.flush();
    this.#stopTimer();
  }

  #onTimer(): void {
    this.#timer = null;
    this.flush();
  }

  #stopTimer(): void {
    if (this.#timer === null) return;
    this.#timers.clearTimeout(this.#timer);
    this.#timer = null;
  }
}

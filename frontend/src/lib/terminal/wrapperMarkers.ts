// The tmux wrapper's markers in a protected shell's output.
//
// The wrapper writes APC strings into its own output: ESC "_korvane;" and a
// payload, ended by ESC "\". Payloads: "attach=ok" (an attach-only start
// found its session), "session=fresh" (the session was gone and a new one
// was made) and "exit=" digits (the wrapped shell ended with that code).
// They are taken out of the stream before it reaches the terminal.
//
// A marker may be split across two chunks of output (the channel cuts
// wherever its window ends), and losing one matters: a lost "attach=ok"
// makes a restore give up on a live protected tab. So a stream's scanner
// holds back a chunk's tail that could still become a marker (at most the
// opener, the longest payload and the terminator's ESC) and looks at it again
// in front of the next chunk. Holding it back shows nothing different: the
// terminal would have waited for the rest of an escape sequence as well.

export type WrapperMarker = { kind: 'attach-ok' } | { kind: 'session-fresh' } | { kind: 'exit'; code: number };

export interface MarkerScan {
  /** The chunk without its markers (the same array when it had none). */
  bytes: Uint8Array;
  /** The markers found, in stream order. */
  markers: WrapperMarker[];
}

const ESC = 0x1b;
const BACKSLASH = 0x5c;
/** ESC "_korvane;" */
const OPENER = Uint8Array.from([ESC, ...Array.from('_korvane;', (c) => c.charCodeAt(0))]);
/** The longest payload we accept ("session=fresh", or "exit=" with ten digits). */
const MAX_PAYLOAD = 15;

function startsWith(bytes: Uint8Array, at: number, prefix: Uint8Array): boolean {
  if (at + prefix.length > bytes.length) return false;
  for (let i = 0; i < prefix.length; i++) if (bytes[at + i] !== prefix[i]) return false;
  return true;
}

function ascii(bytes: Uint8Array, from: number, to: number): string {
  let s = '';
  for (let i = from; i < to; i++) s += String.fromCharCode(bytes[i] ?? 0);
  return s;
}

function parsePayload(payload: string): WrapperMarker | null {
  if (payload === 'attach=ok') return { kind: 'attach-ok' };
  if (payload === 'session=fresh') return { kind: 'session-fresh' };
  const m = /^exit=(\d{1,10})$/.exec(payload);
  if (m?.[1] !== undefined) return { kind: 'exit', code: Number(m[1]) };
  return null;
}

/** Finds the complete markers of one chunk and returns the chunk without them. */
export function scanMarkers(chunk: Uint8Array): MarkerScan {
  return cutMarkers(chunk);
}

/**
 * The line the wrapper prints just before "session=fresh". A new tab's
 * first session is made on purpose, and then the line is wrong: the stream's
 * owner may have it cut together with the marker.
 */
const FRESH_NOTICE = new TextEncoder().encode(
  '\r\n\x1b[33m[korvane] The previous protected session is gone — started a fresh one.\x1b[0m\r\n',
);

export interface ScanOptions {
  /** Also cut the wrapper's notice right before a "session=fresh" marker (a session made on purpose). */
  quietFresh?: boolean;
}

function cutMarkers(chunk: Uint8Array, options: ScanOptions = {}): MarkerScan {
  const markers: WrapperMarker[] = [];
  // [start, end) ranges to cut out.
  const cuts: [number, number][] = [];
  let i = chunk.indexOf(ESC);
  while (i !== -1 && i < chunk.length) {
    if (startsWith(chunk, i, OPENER)) {
      const from = i + OPENER.length;
      const limit = Math.min(chunk.length - 1, from + MAX_PAYLOAD);
      let end = -1;
      for (let j = from; j <= limit; j++) {
        if (chunk[j] === ESC) {
          if (chunk[j + 1] === BACKSLASH) end = j;
          break;
        }
      }
      const marker = end === -1 ? null : parsePayload(ascii(chunk, from, end));
      if (marker) {
        markers.push(marker);
        let start = i;
        const noticeAt = i - FRESH_NOTICE.length;
        const lastCut = cuts.at(-1)?.[1] ?? 0;
        if (options.quietFresh && marker.kind === 'session-fresh' && noticeAt >= lastCut && startsWith(chunk, noticeAt, FRESH_NOTICE)) {
          start = noticeAt;
        }
        cuts.push([start, end + 2]);
        i = chunk.indexOf(ESC, end + 2);
        continue;
      }
    }
    i = chunk.indexOf(ESC, i + 1);
  }
  if (cuts.length === 0) return { bytes: chunk, markers };
  const removed = cuts.reduce((n, [a, b]) => n + (b - a), 0);
  const out = new Uint8Array(chunk.length - removed);
  let at = 0;
  let from = 0;
  for (const [a, b] of cuts) {
    out.set(chunk.subarray(from, a), at);
    at += a - from;
    from = b;
  }
  out.set(chunk.subarray(from), at);
  return { bytes: out, markers };
}

const PAYLOAD_BYTE = /^[a-z0-9=]$/;

/**
 * Where the chunk's tail that could still grow into a marker begins, or the
 * chunk's length when nothing at its end could.
 */
function possibleMarkerStart(bytes: Uint8Array): number {
  const len = bytes.length;
  // A marker under way: the opener, payload bytes so far, perhaps the
  // terminator's ESC as the very last byte.
  for (let p = len - 1; p >= Math.max(0, len - (OPENER.length + MAX_PAYLOAD + 1)); p--) {
    if (bytes[p] !== ESC || !startsWith(bytes, p, OPENER)) continue;
    const end = bytes[len - 1] === ESC && len - 1 >= p + OPENER.length ? len - 1 : len;
    if (end - (p + OPENER.length) > MAX_PAYLOAD) break;
    let ok = true;
    for (let i = p + OPENER.length; ok && i < end; i++) ok = PAYLOAD_BYTE.test(String.fromCharCode(bytes[i] ?? 0));
    if (ok) return p;
    break;
  }
  // The opener itself cut short.
  for (let p = len - 1; p >= Math.max(0, len - OPENER.length); p--) {
    if (bytes[p] === ESC) return startsWith(OPENER, 0, bytes.subarray(p)) ? p : len;
  }
  return len;
}

/**
 * The markers of one stream, chunk after chunk: a marker split across
 * chunks is recognised once its last byte arrives.
 */
export class MarkerScanner {
  #held: Uint8Array = new Uint8Array(0);

  /** Bytes held back from earlier chunks, not yet passed on or taken out. */
  get heldLength(): number {
    return this.#held.length;
  }

  /**
   * Takes the next chunk; returns what may go on now (without its markers
   * and without a tail that could still be the start of one).
   */
  push(chunk: Uint8Array, options: ScanOptions = {}): MarkerScan {
    let data = chunk;
    if (this.#held.length > 0) {
      data = new Uint8Array(this.#held.length + chunk.length);
      data.set(this.#held);
      data.set(chunk, this.#held.length);
    }
    const scan = cutMarkers(data, options);
    const keep = possibleMarkerStart(scan.bytes);
    this.#held = keep < scan.bytes.length ? scan.bytes.slice(keep) : new Uint8Array(0);
    return keep < scan.bytes.length ? { bytes: scan.bytes.subarray(0, keep), markers: scan.markers } : scan;
  }
}

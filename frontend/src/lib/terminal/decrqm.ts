// DEC private-mode queries (DECRQM, "ESC [ ? Ps $ p") that the emulator does
// not answer itself are cut out of the output and answered "not recognised",
// so that programs waiting for a reply do not hang. Works on bytes: a chunk
// may end inside a multi-byte character, so it is never decoded as text.

/** Modes the emulator answers on its own; their queries stay in the stream. */
export const SELF_ANSWERED_MODES: ReadonlySet<number> = new Set([
  1, 3, 6, 7, 8, 9, 12, 25, 45, 47, 66, 67, 1000, 1002, 1003, 1004, 1005, 1006, 1015, 1016, 1047, 1048, 1049, 2004,
  2026,
]);

export interface DecrqmSplit {
  /** The chunk to write into the emulator (the input itself when nothing was cut). */
  data: Uint8Array;
  /** The joined replies to send back to the session, or null when none is due. */
  reply: Uint8Array | null;
}

const ESC = 0x1b;
const LBRACKET = 0x5b; // [
const QUESTION = 0x3f; // ?
const DOLLAR = 0x24; // $
const LOWER_P = 0x70; // p
const SEMICOLON = 0x3b;

const isParamByte = (b: number) => (b >= 0x30 && b <= 0x39) || b === SEMICOLON;

/** The end (exclusive) of a DECRQM query starting at `i`, or -1 when there is none. */
function queryEnd(chunk: Uint8Array, i: number): number {
  if (chunk[i + 1] !== LBRACKET || chunk[i + 2] !== QUESTION) return -1;
  let j = i + 3;
  while (j < chunk.length && isParamByte(chunk[j] ?? 0)) j++;
  if (j === i + 3) return -1;
  if (chunk[j] !== DOLLAR || chunk[j + 1] !== LOWER_P) return -1;
  return j + 2;
}

function firstParam(params: Uint8Array): number {
  let n = 0;
  for (const b of params) {
    if (b === SEMICOLON) break;
    n = n * 10 + (b - 0x30);
  }
  return n;
}

function concat(parts: readonly Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((sum, p) => sum + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

const REPLY_HEAD = new Uint8Array([ESC, LBRACKET, QUESTION]);
const REPLY_TAIL = new TextEncoder().encode(';0$y');

/** Cuts unanswered DECRQM queries out of an output chunk and builds their replies. */
export function splitDecrqm(chunk: Uint8Array): DecrqmSplit {
  if (chunk.indexOf(ESC) < 0) return { data: chunk, reply: null };
  const kept: Uint8Array[] = [];
  const replies: Uint8Array[] = [];
  let from = 0;
  for (let i = chunk.indexOf(ESC); i >= 0; i = chunk.indexOf(ESC, i + 1)) {
    const end = queryEnd(chunk, i);
    if (end < 0) continue;
    const params = chunk.subarray(i + 3, end - 2);
    if (SELF_ANSWERED_MODES.has(firstParam(params))) continue;
    kept.push(chunk.subarray(from, i));
    replies.push(REPLY_HEAD, params, REPLY_TAIL);
    from = end;
    i = end - 1;
  }
  if (replies.length === 0) return { data: chunk, reply: null };
  kept.push(chunk.subarray(from));
  return { data: concat(kept), reply: concat(replies) };
}

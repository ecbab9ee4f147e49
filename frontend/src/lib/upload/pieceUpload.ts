// Uploading from the page, for the browser mode where the backend cannot
// read local paths: each file goes in pieces into "<path>.korvane-part",
// which the finish checks and moves over the target.

import type { FileEntry, UploadFailure, UploadResult } from '../bridge/models';
import { parseBridgeError } from '../errors';
import type { BrowserEntry } from './browserPlan';
import type { UploadProgressEvent } from './uploadProgress';

/** The operations the upload needs (the bridge's `App` has them). */
export interface PieceApi {
  SFTPMkdir(sessionId: string, path: string): Promise<void>;
  SFTPStat(sessionId: string, path: string): Promise<FileEntry>;
  SFTPUploadAbort(sessionId: string, remotePath: string): Promise<void>;
  SFTPUploadChunk(sessionId: string, remotePath: string, offset: number, b64: string): Promise<void>;
  SFTPUploadFinish(sessionId: string, remotePath: string, size: number): Promise<void>;
}

export const PIECE_BYTES = 1024 * 1024;
/** Pieces sent before the first of them is answered: reading overlaps sending, memory stays bounded. */
export const PIECES_IN_FLIGHT = 2;
/** Progress reports while a file is written, at most one per this many ms. */
export const PROGRESS_INTERVAL_MS = 100;

export interface PieceUploadOptions {
  onProgress: (p: UploadProgressEvent) => void;
  now?: () => number;
  pieceBytes?: number;
}

function messageOf(error: unknown): string {
  const { message } = parseBridgeError(error);
  return message || String(error);
}

const BASE64 = new TextEncoder().encode('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/');
const PAD = 0x3d; // "="
const ASCII = new TextDecoder('latin1');

/** Base64 of bytes, built as ASCII codes: a piece is a megabyte, so no string concatenation. */
export function toBase64(bytes: Uint8Array): string {
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  const whole = bytes.length - (bytes.length % 3);
  const code = (v: number) => BASE64[v & 63] as number;
  let o = 0;
  for (let i = 0; i < whole; i += 3) {
    const n = ((bytes[i] as number) << 16) | ((bytes[i + 1] as number) << 8) | (bytes[i + 2] as number);
    out[o++] = code(n >> 18);
    out[o++] = code(n >> 12);
    out[o++] = code(n >> 6);
    out[o++] = code(n);
  }
  const rest = bytes.length - whole;
  if (rest > 0) {
    const n = ((bytes[whole] as number) << 16) | (rest === 2 ? (bytes[whole + 1] as number) << 8 : 0);
    out[o++] = code(n >> 18);
    out[o++] = code(n >> 12);
    out[o++] = rest === 2 ? code(n >> 6) : PAD;
    out[o++] = PAD;
  }
  return ASCII.decode(out);
}

function readBuffer(blob: Blob): Promise<ArrayBuffer> {
  if (typeof blob.arrayBuffer === 'function') return blob.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error ?? new Error('the file could not be read'));
    reader.readAsArrayBuffer(blob);
  });
}

/** The bytes [start, end) of a file, as base64. */
export async function pieceBase64(blob: Blob, start: number, end: number): Promise<string> {
  return toBase64(new Uint8Array(await readBuffer(blob.slice(start, end))));
}

/** One run over a resolved plan. Cancel stops after the pieces in flight and removes the file's part. */
export class PieceUpload {
  readonly #api: PieceApi;
  readonly #onProgress: (p: UploadProgressEvent) => void;
  readonly #now: () => number;
  readonly #pieceBytes: number;
  #cancelled = false;

  constructor(api: PieceApi, options: PieceUploadOptions) {
    this.#api = api;
    this.#onProgress = options.onProgress;
    this.#now = options.now ?? Date.now;
    this.#pieceBytes = options.pieceBytes ?? PIECE_BYTES;
  }

  cancel(): void {
    this.#cancelled = true;
  }

  async run(sessionId: string, dirs: readonly string[], files: readonly BrowserEntry[]): Promise<UploadResult> {
    const api = this.#api;
    const failed: UploadFailure[] = [];
    const progress: UploadProgressEvent = {
      done: 0,
      total: files.length,
      bytes: 0,
      totalBytes: files.reduce((sum, f) => sum + f.size, 0),
      current: files[0]?.localPath ?? '',
    };
    let reported = -Infinity;
    const report = (force: boolean) => {
      const at = this.#now();
      if (!force && at - reported < PROGRESS_INTERVAL_MS) return;
      reported = at;
      this.#onProgress({ ...progress });
    };
    let uploaded = 0;
    let bytes = 0;

    // Directories first; one that is already there is fine.
    const brokenDirs = new Map<string, string>();
    for (const dir of dirs) {
      if (this.#cancelled) break;
      try {
        await api.SFTPMkdir(sessionId, dir);
      } catch (e) {
        const there = await api.SFTPStat(sessionId, dir).catch(() => null);
        if (!there?.isDir) brokenDirs.set(dir, messageOf(e));
      }
    }
    const brokenParent = (path: string): string | undefined => {
      for (const [dir, message] of brokenDirs) if (path.startsWith(`${dir}/`)) return message;
      return undefined;
    };
    // A directory that could not be made and holds none of the files still counts.
    for (const [dir, message] of brokenDirs) {
      if (!files.some((f) => f.remotePath.startsWith(`${dir}/`))) failed.push({ localPath: '', remotePath: dir, message });
    }

    for (const file of files) {
      if (this.#cancelled) break;
      progress.current = file.localPath;
      report(true);
      const broken = brokenParent(file.remotePath);
      const outcome = broken !== undefined ? { error: broken } : await this.#sendFile(sessionId, file, (n) => {
        progress.bytes += n;
        report(false);
      });
      if (outcome === 'cancelled') break;
      if (outcome === 'done') {
        uploaded++;
        bytes += file.size;
      } else {
        failed.push({ localPath: file.localPath, remotePath: file.remotePath, message: outcome.error });
      }
      progress.done++;
    }
    report(true);
    return { uploaded, bytes, failed, cancelled: this.#cancelled };
  }

  /** Clears a stale part, sends the pieces, finishes; a failure or a cancel removes the part. */
  async #sendFile(sessionId: string, file: BrowserEntry, sent: (n: number) => void): Promise<'done' | 'cancelled' | { error: string }> {
    const api = this.#api;
    const path = file.remotePath;
    const discard = () => api.SFTPUploadAbort(sessionId, path).catch(() => undefined);
    try {
      await api.SFTPUploadAbort(sessionId, path);
    } catch (e) {
      return { error: messageOf(e) };
    }

    let failure: unknown = null;
    const inFlight = new Set<Promise<void>>();
    // An empty file still needs its (empty) part for the finish to move.
    const size = file.size;
    for (let offset = 0; offset < size || (offset === 0 && size === 0); offset += this.#pieceBytes) {
      while (inFlight.size >= PIECES_IN_FLIGHT) await Promise.race(inFlight);
      if (this.#cancelled || failure !== null) break;
      const end = Math.min(size, offset + this.#pieceBytes);
      const at = offset;
      const piece: Promise<void> = pieceBase64(file.blob, at, end)
        .then((b64) => api.SFTPUploadChunk(sessionId, path, at, b64))
        .then(
          () => sent(end - at),
          (e: unknown) => {
            failure ??= e;
          },
        )
        .finally(() => inFlight.delete(piece));
      inFlight.add(piece);
    }
    await Promise.all(inFlight);

    if (failure !== null) {
      await discard();
      return { error: messageOf(failure) };
    }
    if (this.#cancelled) {
      await discard();
      return 'cancelled';
    }
    try {
      await api.SFTPUploadFinish(sessionId, path, size);
    } catch (e) {
      await discard();
      return { error: messageOf(e) };
    }
    return 'done';
  }
}

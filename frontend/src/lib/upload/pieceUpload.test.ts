import { describe, expect, it } from 'vitest';
import { appError } from '../../test-utils/fakeBridge';
import type { FileEntry } from '../bridge/models';
import type { BrowserEntry } from './browserPlan';
import { PIECE_BYTES, PieceUpload, pieceBase64, toBase64, type PieceApi } from './pieceUpload';
import type { UploadProgressEvent } from './uploadProgress';

const MiB = PIECE_BYTES;

/** Bytes whose value tells their offset apart (mod 251), so a piece from the wrong place shows. */
function bytes(n: number): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) out[i] = i % 251;
  return out;
}

function file(name: string, size: number): BrowserEntry {
  return { localPath: name, remotePath: `/srv/${name}`, size, exists: false, blob: new Blob([bytes(size)]) };
}

interface Call {
  op: string;
  path: string;
  offset?: number;
  length?: number;
  size?: number;
}

/** A backend that logs calls; chunks answer on a later turn so several can be in flight. */
function fakeApi(options: { failChunk?: (path: string, offset: number) => boolean; dirs?: string[]; mkdirFails?: boolean; onChunk?: (c: Call) => void } = {}) {
  const calls: Call[] = [];
  let inFlight = 0;
  let maxInFlight = 0;
  const received = new Map<string, Uint8Array[]>();
  const api: PieceApi = {
    SFTPMkdir: async (_s, path) => {
      calls.push({ op: 'mkdir', path });
      if (options.mkdirFails) throw appError('SFTP_000', `mkdir ${path}: failure`);
    },
    SFTPStat: async (_s, path) => {
      calls.push({ op: 'stat', path });
      if (!options.dirs?.includes(path)) throw appError('SFTP_001', path);
      return { isDir: true, path } as FileEntry;
    },
    SFTPUploadAbort: async (_s, path) => {
      calls.push({ op: 'abort', path });
    },
    SFTPUploadChunk: async (_s, path, offset, b64) => {
      const piece = new Uint8Array(Buffer.from(b64, 'base64'));
      const call = { op: 'chunk', path, offset, length: piece.length };
      calls.push(call);
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      options.onChunk?.(call);
      await new Promise((r) => setTimeout(r, 1));
      inFlight--;
      if (options.failChunk?.(path, offset)) throw appError('SFTP_000', `write ${path}: connection lost`);
      const list = received.get(path) ?? [];
      list[offset / MiB] = piece;
      received.set(path, list);
    },
    SFTPUploadFinish: async (_s, path, size) => {
      calls.push({ op: 'finish', path, size });
    },
  };
  return { api, calls, received, maxInFlight: () => maxInFlight };
}

describe('PieceUpload', () => {
  it('clears a stale part, sends 1 MiB pieces at their offsets with at most two in flight, and finishes last', async () => {
    const fake = fakeApi();
    const big = file('big.bin', 2 * MiB + 5);
    const result = await new PieceUpload(fake.api, { onProgress: () => undefined }).run('s1', [], [big]);

    expect(result).toEqual({ uploaded: 1, bytes: 2 * MiB + 5, failed: [], cancelled: false });
    const ops = fake.calls.map((c) => c.op);
    expect(ops[0]).toBe('abort');
    expect(ops.at(-1)).toBe('finish');
    expect(fake.calls.filter((c) => c.op === 'chunk').map((c) => [c.offset, c.length])).toEqual([
      [0, MiB],
      [MiB, MiB],
      [2 * MiB, 5],
    ]);
    expect(fake.calls.at(-1)).toEqual({ op: 'finish', path: '/srv/big.bin', size: 2 * MiB + 5 });
    expect(fake.maxInFlight()).toBe(2);
    // The pieces put together are the file.
    const joined = Buffer.concat(fake.received.get('/srv/big.bin')!);
    expect(joined.equals(Buffer.from(bytes(2 * MiB + 5)))).toBe(true);
  });

  it('an empty file still gets its (empty) part before the finish', async () => {
    const fake = fakeApi();
    await new PieceUpload(fake.api, { onProgress: () => undefined }).run('s1', [], [file('empty', 0)]);
    expect(fake.calls).toEqual([
      { op: 'abort', path: '/srv/empty' },
      { op: 'chunk', path: '/srv/empty', offset: 0, length: 0 },
      { op: 'finish', path: '/srv/empty', size: 0 },
    ]);
  });

  it('a cancel stops after the pieces in flight, removes the current part and sends nothing more', async () => {
    let upload: PieceUpload | null = null;
    const fake = fakeApi({ onChunk: (c) => c.offset === MiB && upload?.cancel() });
    upload = new PieceUpload(fake.api, { onProgress: () => undefined });
    const result = await upload.run('s1', [], [file('a', 4 * MiB), file('b', 10)]);

    expect(result).toMatchObject({ uploaded: 0, cancelled: true, failed: [] });
    const ops = fake.calls.map((c) => `${c.op} ${c.path}${c.offset !== undefined ? `@${c.offset / MiB}` : ''}`);
    expect(ops).toEqual(['abort /srv/a', 'chunk /srv/a@0', 'chunk /srv/a@1', 'abort /srv/a']);
  });

  it('a failing piece removes that file’s part, counts it failed, and the run goes on', async () => {
    const fake = fakeApi({ failChunk: (path, offset) => path === '/srv/a' && offset === MiB });
    const result = await new PieceUpload(fake.api, { onProgress: () => undefined }).run('s1', [], [file('a', 3 * MiB), file('b', 10)]);

    expect(result).toEqual({
      uploaded: 1,
      bytes: 10,
      failed: [{ localPath: 'a', remotePath: '/srv/a', message: 'write /srv/a: connection lost' }],
      cancelled: false,
    });
    const ofA = fake.calls.filter((c) => c.path === '/srv/a').map((c) => c.op);
    expect(ofA[0]).toBe('abort');
    expect(ofA.at(-1)).toBe('abort');
    expect(ofA).not.toContain('finish');
    expect(fake.calls.filter((c) => c.path === '/srv/b').map((c) => c.op)).toEqual(['abort', 'chunk', 'finish']);
  });

  it.each([
    ['a directory that is already there is fine', ['/srv/d'], { uploaded: 1, failed: [] }],
    ['a directory that cannot be made fails the files in it', [], { uploaded: 0, failed: [{ localPath: 'd/x', remotePath: '/srv/d/x', message: 'mkdir /srv/d: failure' }] }],
  ])('%s', async (_, existing, expected) => {
    const fake = fakeApi({ mkdirFails: true, dirs: existing });
    const inDir: BrowserEntry = { ...file('x', 3), localPath: 'd/x', remotePath: '/srv/d/x' };
    const result = await new PieceUpload(fake.api, { onProgress: () => undefined }).run('s1', ['/srv/d'], [inDir]);
    expect(result).toMatchObject(expected);
    if (existing.length === 0) expect(fake.calls.map((c) => c.op)).toEqual(['mkdir', 'stat']);
  });

  it.each([
    ['a clock that stands still reports each file start and the end only', 0, (n: number) => n === 3],
    ['a clock that moves 150 ms a piece reports pieces as well', 150, (n: number) => n > 3],
  ])('%s', async (_, step, fits) => {
    let clock = 0;
    const fake = fakeApi({ onChunk: () => (clock += step) });
    const seen: UploadProgressEvent[] = [];
    await new PieceUpload(fake.api, { onProgress: (p) => seen.push(p), now: () => clock }).run('s1', [], [file('a', 3 * MiB), file('b', MiB)]);
    expect(fits(seen.length)).toBe(true);
    expect(seen.map((p) => p.bytes)).toEqual(seen.map((p) => p.bytes).sort((x, y) => x - y));
    expect(seen[0]).toEqual({ done: 0, total: 2, bytes: 0, totalBytes: 4 * MiB, current: 'a' });
    expect(seen.at(-1)).toEqual({ done: 2, total: 2, bytes: 4 * MiB, totalBytes: 4 * MiB, current: 'b' });
  });
});

describe('pieceBase64', () => {
  it('encodes the bytes of a slice', async () => {
    const blob = new Blob([new Uint8Array([0, 1, 2, 250, 251, 255])]);
    expect(await pieceBase64(blob, 3, 6)).toBe(btoa(String.fromCharCode(250, 251, 255)));
  });
});

describe('toBase64', () => {
  it.each([0, 1, 2, 3, 4, 5, 300])('matches the standard encoding for %d bytes', (n) => {
    const data = new Uint8Array(n).map((_, i) => (i * 97 + 200) % 256);
    expect(toBase64(data)).toBe(Buffer.from(data).toString('base64'));
  });
});

import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gunzipSync } from 'node:zlib';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

const script = fileURLToPath(new URL('./pack-assets.mjs', import.meta.url));

interface Entry {
  path: string;
  type: string;
  etag: string;
  offset: number;
  size: number;
  gzipOffset: number;
  gzipSize: number;
}

/** Reads a pack the way the C++ side does, straight from the bytes. */
function readPack(bytes: Buffer): { index: Entry[]; data: Buffer } {
  expect(bytes.subarray(0, 8).toString('latin1')).toBe('KVPACK1\n');
  const n = bytes.readUInt32LE(8);
  const index = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes.subarray(12, 12 + n))) as Entry[];
  return { index, data: bytes.subarray(12 + n) };
}

const repetitive = (unit: string) => unit.repeat(200);

let dir = '';

beforeEach(() => {
  dir = mkdtempSync(join(tmpdir(), 'pack-assets-'));
});

afterEach(() => {
  rmSync(dir, { recursive: true, force: true });
});

function put(rel: string, content: string | Buffer): void {
  const full = join(dir, 'dist', rel);
  mkdirSync(dirname(full), { recursive: true });
  writeFileSync(full, content);
}

function pack() {
  const out = join(dir, 'out', 'assets.pack');
  const r = spawnSync(process.execPath, [script, '--in', join(dir, 'dist'), '--out', out], {
    encoding: 'utf8',
    timeout: 20_000,
  });
  return { status: r.status, stderr: r.stderr, out };
}

describe('pack-assets', () => {
  it('packs every file so that it reads back byte for byte', () => {
    const files: Record<string, string | Buffer> = {
      'index.html': repetitive('<div class="x">hello</div>\n'),
      'assets/index-abc.js': repetitive('export const a = 1;\n'),
      'assets/index-abc.css': repetitive('body { margin: 0 }\n'),
      'assets/deep/nested/ünï.svg': repetitive('<path d="M0 0"/>'),
      'logo.PNG': Buffer.from(repetitive('PNGDATA')),
      'fonts/a.woff2': Buffer.from(repetitive('wofffont')),
      'fonts/b.ttf': Buffer.from(repetitive('ttffont!')),
      'tiny.txt': 'a',
      'empty.json': '',
      'blob.bin': Buffer.from([0, 1, 2, 3, 255]),
      '.hidden': 'x',
    };
    for (const [rel, content] of Object.entries(files)) put(rel, content);

    const r = pack();
    expect(r.stderr).toBe('');
    expect(r.status).toBe(0);
    const { index, data } = readPack(readFileSync(r.out));

    const paths = index.map((e) => e.path);
    expect(paths).toEqual([...paths].sort());
    expect(new Set(paths)).toEqual(new Set(Object.keys(files).map((p) => '/' + p)));

    let covered = 0;
    for (const e of index) {
      const original = Buffer.from(files[e.path.slice(1)] ?? '');
      expect(data.subarray(e.offset, e.offset + e.size).equals(original), e.path).toBe(true);
      expect(e.etag).toBe(`"${createHash('sha256').update(original).digest('hex').slice(0, 16)}"`);
      covered += e.size;
      if (e.gzipSize > 0) {
        const gz = data.subarray(e.gzipOffset, e.gzipOffset + e.gzipSize);
        expect(gunzipSync(gz).equals(original), `${e.path} gzip`).toBe(true);
        expect(e.gzipSize).toBeLessThan(e.size);
        covered += e.gzipSize;
      } else {
        expect(e.gzipOffset, e.path).toBe(0);
      }
    }
    // Blobs are laid out back to back with nothing else in between.
    expect(covered).toBe(data.length);

    const byPath = new Map(index.map((e) => [e.path, e]));
    const expectations: Array<[string, string, boolean]> = [
      ['/index.html', 'text/html; charset=utf-8', true],
      ['/assets/index-abc.js', 'text/javascript; charset=utf-8', true],
      ['/assets/index-abc.css', 'text/css; charset=utf-8', true],
      ['/assets/deep/nested/ünï.svg', 'image/svg+xml', true],
      ['/logo.PNG', 'image/png', false],
      ['/fonts/a.woff2', 'font/woff2', false],
      ['/fonts/b.ttf', 'font/ttf', true],
      // gzip would only make these bigger
      ['/tiny.txt', 'text/plain; charset=utf-8', false],
      ['/empty.json', 'application/json', false],
      ['/blob.bin', 'application/octet-stream', false],
    ];
    for (const [path, type, gzipped] of expectations) {
      const e = byPath.get(path);
      expect(e?.type, path).toBe(type);
      expect((e?.gzipSize ?? 0) > 0, `${path} gzipped`).toBe(gzipped);
    }
  });

  it('writes the same bytes for the same input', () => {
    put('index.html', repetitive('<p>same</p>'));
    put('assets/a.js', repetitive('let x;'));
    const first = readFileSync(pack().out);
    const second = readFileSync(pack().out);
    expect(second.equals(first)).toBe(true);
  });

  it('refuses a directory without index.html', () => {
    put('assets/a.js', 'x');
    const r = pack();
    expect(r.status).toBe(1);
    expect(r.stderr).toMatch(/index\.html is missing/);
  });
});

#!/usr/bin/env node
// Packs every file of the built page (dist/) into one file the korvane
// binary embeds (dist-pack/assets.pack).
//
//   node scripts/pack-assets.mjs [--in dist] [--out dist-pack/assets.pack]
//
// Layout:
//   bytes 0..7    "KVPACK1\n"
//   bytes 8..11   N, uint32 little-endian: length of the index
//   N bytes       index: UTF-8 JSON array of
//                 {"path":"/index.html","type":"text/html; charset=utf-8",
//                  "etag":"\"<16 hex of sha256>\"","offset":0,"size":123,
//                  "gzipOffset":0,"gzipSize":0}
//   data          the blobs; offsets count from the first byte after the index
//
// A gzip copy (level 9) is stored only for compressible types and only when
// it is smaller; otherwise gzipOffset and gzipSize are 0.
// Plain Node, no dependencies.

import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, extname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { constants, gzipSync } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));

export const MAGIC = Buffer.from('KVPACK1\n', 'ascii');

const TYPES = new Map([
  ['.html', 'text/html; charset=utf-8'],
  ['.js', 'text/javascript; charset=utf-8'],
  ['.mjs', 'text/javascript; charset=utf-8'],
  ['.css', 'text/css; charset=utf-8'],
  ['.json', 'application/json'],
  ['.map', 'application/json'],
  ['.svg', 'image/svg+xml'],
  ['.png', 'image/png'],
  ['.jpg', 'image/jpeg'],
  ['.jpeg', 'image/jpeg'],
  ['.gif', 'image/gif'],
  ['.webp', 'image/webp'],
  ['.ico', 'image/x-icon'],
  ['.woff', 'font/woff'],
  ['.woff2', 'font/woff2'],
  ['.ttf', 'font/ttf'],
  ['.otf', 'font/otf'],
  ['.wasm', 'application/wasm'],
  ['.txt', 'text/plain; charset=utf-8'],
]);

export function mimeType(path) {
  return TYPES.get(extname(path).toLowerCase()) ?? 'application/octet-stream';
}

/** Whether gzip is worth trying: text, scripts, JSON, SVG, wasm, and fonts that are not already compressed. */
export function compressible(type) {
  const base = type.split(';')[0].trim().toLowerCase();
  if (base.startsWith('text/')) return true;
  if (base.includes('javascript') || base.includes('json') || base.includes('svg') || base.includes('wasm')) return true;
  if (base.startsWith('font/')) return base !== 'font/woff' && base !== 'font/woff2';
  return false;
}

function listFiles(root) {
  const out = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile()) out.push(full);
      else if (entry.isSymbolicLink()) {
        const st = statSync(full);
        if (st.isFile()) out.push(full);
        else if (st.isDirectory()) walk(full);
      }
    }
  };
  walk(root);
  return out;
}

/** Packs the files under `root`; returns the pack bytes and the index. */
export function packDirectory(root) {
  const files = listFiles(root)
    .map((full) => ({ full, path: '/' + relative(root, full).split(sep).join('/') }))
    .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));

  const blobs = [];
  const index = [];
  let offset = 0;
  for (const { full, path } of files) {
    const raw = readFileSync(full);
    const type = mimeType(path);
    const etag = `"${createHash('sha256').update(raw).digest('hex').slice(0, 16)}"`;
    const entry = { path, type, etag, offset, size: raw.length, gzipOffset: 0, gzipSize: 0 };
    blobs.push(raw);
    offset += raw.length;
    if (compressible(type) && raw.length > 0) {
      const gz = gzipSync(raw, { level: constants.Z_BEST_COMPRESSION });
      if (gz.length < raw.length) {
        entry.gzipOffset = offset;
        entry.gzipSize = gz.length;
        blobs.push(gz);
        offset += gz.length;
      }
    }
    index.push(entry);
  }

  const indexBytes = Buffer.from(JSON.stringify(index), 'utf8');
  const header = Buffer.alloc(12);
  MAGIC.copy(header, 0);
  header.writeUInt32LE(indexBytes.length, 8);
  return { pack: Buffer.concat([header, indexBytes, ...blobs]), index };
}

function parseArgs(argv) {
  const opts = { in: resolve(here, '../dist'), out: resolve(here, '../dist-pack/assets.pack') };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if ((a === '--in' || a === '--out') && argv[i + 1] !== undefined) opts[a.slice(2)] = resolve(argv[++i]);
    else throw new Error(`unknown argument ${a}; usage: pack-assets.mjs [--in dist] [--out assets.pack]`);
  }
  return opts;
}

function main() {
  const opts = parseArgs(process.argv.slice(2));
  if (!existsSync(join(opts.in, 'index.html'))) {
    process.stderr.write(`pack-assets: ${opts.in}/index.html is missing; run vite build first\n`);
    process.exit(1);
  }
  const { pack, index } = packDirectory(opts.in);
  mkdirSync(dirname(opts.out), { recursive: true });
  writeFileSync(opts.out, pack);
  const gz = index.filter((e) => e.gzipSize > 0).length;
  process.stdout.write(`pack-assets: ${index.length} files (${gz} with gzip) → ${relative(process.cwd(), opts.out)}, ${pack.length} bytes\n`);
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  main();
}

#!/usr/bin/env node
// How fast the page shows a shell's output: 256 MiB of text cat'ed in a
// remote shell, from pressing Enter until the terminal has parsed it all,
// next to the same cat in a tab the user has left for another, the same
// bytes written straight into xterm.js in the same page, and the same cat
// read by a bare bridge client with no page at all.
//
//   page     the real korvane (--browser) and its page in headless Chromium;
//            the shell tab is on screen, drawing as a user's would (headless
//            Chromium has no GPU, so the page picks the DOM renderer)
//   hidden   the same, but right after Enter another tab is brought to the
//            front: the shell's page is hidden, as when a user starts a build
//            and switches tabs. This Chromium is a second one that throttles
//            background tabs as a user's browser does (timers at most once a
//            second): the other runs' Chromium is told not to
//   local    the same 16 MiB block written 16 times into that terminal,
//            through the page's test hook (`__korvaneTerminals.write`)
//   backend  a WebSocket client in Node: connect, shell, read every
//            "ssh:output" binary frame and acknowledge its bytes at once
//
// The remote side is a private sshd on loopback and a throwaway account
// (needs root), as in the browser tests. The file is 16 copies of one block
// of base64 lines ending in CR LF, cat'ed under `stty raw -echo`, so the
// terminal receives exactly the bytes of the file.
//
// Chromium is started here and driven over its DevTools socket with the few
// commands needed, not through Playwright: Playwright keeps the Network
// domain on, which makes the renderer copy every WebSocket frame (all of the
// stream) to the driver and would tax exactly what is measured.
//
// Usage: node bench/page_stream.mjs [--page-dir frontend/dist] [--copies N] [--trace] [--no-hidden]
//   --page-dir  serve the page from a fresh `npm run build` instead of the
//               one built into korvane (for a page newer than the binary)
//   --copies    stream N copies of the block instead of 16 (a quicker look)
//   --trace     count the page's bridge messages and acknowledgements and
//               print them each second next to how far cat has read, echo
//               korvane's log, and take a 3 s CPU profile of the page (the
//               counting wraps the page's WebSocket: not for the table)
//   --no-hidden leave out the hidden-tab run
// Progress goes to stderr, the table to stdout and build/bench/page_stream.txt.
// Numbers only: nothing here passes or fails on time. The local writes need a
// page with the write hook (korvane built after it was added, or --page-dir).
//
// Headless Chromium has no GPU: WebGL would run on SwiftShader, so the page
// draws with the DOM renderer here, as it does on any machine without one;
// drawing still costs more CPU than on a desktop with a GPU, and the page row
// says as much about that as about the page.

import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import { loadavg, tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { CHROMIUM_FLAGS, chromiumBin, korvaneBin, repoRoot, sleep, startKorvane, stopChild } from '../e2e/harness.mjs';
import { BLOCK_BYTES, LINE_CHARS, MiB, cleanupStack, makeBlock, privateSshd, until as untilShared, watchCat, writeStreamFile } from './stream_common.mjs';

let COPIES = 16; // --copies N for a shorter look
let TOTAL_BYTES = BLOCK_BYTES * COPIES;
const SENTINEL = 'PGSTREAM-END';
// The typed line must not contain the sentinel itself (the tty echoes it):
// \055 is the dash. The BEL after it is the page's completion signal.
const streamCommand = (file) => `stty raw -echo; cat ${file}; stty sane; printf 'PGSTREAM\\055END\\a\\n'`;

const STREAM_LIMIT_MS = 900_000;
const WAIT_MS = 20_000;
const VIEWPORT = { width: 1200, height: 800 };

const started = Date.now();
const progress = (msg) => process.stderr.write(`[page_stream ${((Date.now() - started) / 1000).toFixed(1).padStart(6)}s] ${msg}\n`);

function parseArgs(argv) {
  const out = { pageDir: null, copies: 16, trace: false, hidden: true };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--page-dir') out.pageDir = argv[++i];
    else if (a.startsWith('--page-dir=')) out.pageDir = a.slice('--page-dir='.length);
    else if (a === '--copies') out.copies = Number(argv[++i]);
    else if (a === '--trace') out.trace = true;
    else if (a === '--no-hidden') out.hidden = false;
    else throw new Error(`unknown argument ${a} (usage: page_stream.mjs [--page-dir DIR] [--copies N] [--trace] [--no-hidden])`);
  }
  if (!(Number.isInteger(out.copies) && out.copies >= 1 && out.copies <= 64)) throw new Error('--copies takes 1 to 64');
  if (out.pageDir) {
    out.pageDir = resolve(out.pageDir);
    if (!existsSync(join(out.pageDir, 'index.html'))) throw new Error(`no index.html in ${out.pageDir}`);
  }
  return out;
}

/** Polls `probe` until it returns true, at most `ms`; fails with `what` and the last answer. */
const until = (what, probe, ms = WAIT_MS, every = 100) => untilShared(what, probe, ms, every);

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
    }),
  ]);
}

// ---- a small WebSocket client (RFC 6455, client side), loopback only ------

class WsClient {
  /** Connects to ws://127.x.y.z:port/path with extra request headers. */
  static connect(url, headers = {}, timeoutMs = 10_000) {
    const u = new URL(url);
    if (u.protocol !== 'ws:' || !u.hostname.startsWith('127.')) throw new Error(`refusing to dial ${url}: loopback ws:// only`);
    const key = randomBytes(16).toString('base64');
    const expect = createHash('sha1').update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    return withTimeout(
      new Promise((resolveWs, reject) => {
        const socket = net.connect(Number(u.port), u.hostname);
        socket.setNoDelay(true);
        let head = Buffer.alloc(0);
        const fail = (e) => {
          socket.destroy();
          reject(e);
        };
        socket.once('error', fail);
        socket.once('connect', () => {
          const lines = [
            `GET ${u.pathname}${u.search} HTTP/1.1`,
            `Host: ${u.host}`,
            'Upgrade: websocket',
            'Connection: Upgrade',
            `Sec-WebSocket-Key: ${key}`,
            'Sec-WebSocket-Version: 13',
            ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`),
          ];
          socket.write(`${lines.join('\r\n')}\r\n\r\n`);
        });
        const onData = (chunk) => {
          head = Buffer.concat([head, chunk]);
          const end = head.indexOf('\r\n\r\n');
          if (end < 0) return;
          socket.off('data', onData);
          socket.off('error', fail);
          const text = head.subarray(0, end).toString('latin1');
          const status = text.split('\r\n')[0];
          if (!/^HTTP\/1\.1 101 /.test(status)) return fail(new Error(`${url}: ${status}`));
          const accept = /\r\nsec-websocket-accept:\s*(\S+)/i.exec(text)?.[1];
          if (accept !== expect) return fail(new Error(`${url}: bad Sec-WebSocket-Accept`));
          resolveWs(new WsClient(socket, head.subarray(end + 4)));
        };
        socket.on('data', onData);
      }),
      timeoutMs,
      `WebSocket ${url}`,
    );
  }

  onmessage = null; // (text) => void
  onbinary = null; // (Buffer) => void
  onclose = null;
  #socket;
  #chunks = [];
  #have = 0;
  #need = 2;
  #fragments = [];
  #fragmentsOpcode = 0;
  #closed = false;

  constructor(socket, rest) {
    this.#socket = socket;
    socket.on('data', (c) => this.#feed(c));
    socket.on('error', () => this.#end());
    socket.on('close', () => this.#end());
    if (rest.length) setImmediate(() => this.#feed(rest));
  }

  get closed() {
    return this.#closed;
  }

  send(text) {
    if (this.#closed) throw new Error('WebSocket closed');
    this.#frame(0x1, Buffer.from(text, 'utf8'));
  }

  close() {
    if (this.#closed) return;
    try {
      this.#frame(0x8, Buffer.from([0x03, 0xe8]));
    } catch {
      // the socket is going anyway
    }
    this.#socket.end();
    setTimeout(() => this.#socket.destroy(), 1_000).unref();
    this.#end();
  }

  #end() {
    if (this.#closed) return;
    this.#closed = true;
    this.#socket.destroy();
    this.onclose?.();
  }

  #frame(opcode, payload) {
    const n = payload.length;
    const head = n < 126 ? Buffer.alloc(2) : n < 65536 ? Buffer.alloc(4) : Buffer.alloc(10);
    head[0] = 0x80 | opcode;
    if (n < 126) head[1] = 0x80 | n;
    else if (n < 65536) {
      head[1] = 0x80 | 126;
      head.writeUInt16BE(n, 2);
    } else {
      head[1] = 0x80 | 127;
      head.writeBigUInt64BE(BigInt(n), 2);
    }
    const mask = randomBytes(4);
    const body = Buffer.allocUnsafe(n);
    for (let i = 0; i < n; i++) body[i] = payload[i] ^ mask[i & 3];
    this.#socket.write(Buffer.concat([head, mask, body]));
  }

  // Frames are cut out only once all their bytes are here, so a large
  // message costs one copy, not one per TCP read.
  #feed(chunk) {
    this.#chunks.push(chunk);
    this.#have += chunk.length;
    while (this.#have >= this.#need && !this.#closed) {
      const b = this.#chunks.length === 1 ? this.#chunks[0] : Buffer.concat(this.#chunks, this.#have);
      this.#chunks = [b];
      let len = b[1] & 0x7f;
      let off = 2;
      if (len === 126) {
        if (b.length < 4) {
          this.#need = 4;
          continue;
        }
        len = b.readUInt16BE(2);
        off = 4;
      } else if (len === 127) {
        if (b.length < 10) {
          this.#need = 10;
          continue;
        }
        len = Number(b.readBigUInt64BE(2));
        off = 10;
      }
      const masked = (b[1] & 0x80) !== 0;
      const total = off + (masked ? 4 : 0) + len;
      if (b.length < total) {
        this.#need = total;
        continue;
      }
      let payload = b.subarray(total - len, total);
      if (masked) {
        const m = b.subarray(off, off + 4);
        payload = Buffer.from(payload);
        for (let i = 0; i < payload.length; i++) payload[i] ^= m[i & 3];
      }
      const rest = b.subarray(total);
      this.#chunks = rest.length ? [rest] : [];
      this.#have = rest.length;
      this.#need = 2;
      this.#onFrame(b[0] & 0x80, b[0] & 0x0f, payload);
    }
  }

  #onFrame(fin, opcode, payload) {
    if (opcode === 0x8) return this.close();
    if (opcode === 0x9) return this.#frame(0xa, payload);
    if (opcode === 0xa) return;
    // A fragmented message has its type in the first frame; the rest say 0.
    if (opcode !== 0x0) this.#fragmentsOpcode = opcode;
    this.#fragments.push(payload);
    if (!fin) return;
    const whole = this.#fragments.length === 1 ? this.#fragments[0] : Buffer.concat(this.#fragments);
    this.#fragments = [];
    if (this.#fragmentsOpcode === 0x2) this.onbinary?.(whole);
    else this.onmessage?.(whole.toString('utf8'));
  }
}

// ---- korvane's bridge, as a window speaks it --------------------------------

/**
 * A binary bridge frame: 0x01, the kind's length and ASCII text, the id's
 * length and ASCII text, then the stream's bytes (a view, not a copy). Null
 * for any other frame.
 */
function parseStreamFrame(frame) {
  if (frame.length < 2 || frame[0] !== 0x01) return null;
  const kindEnd = 2 + frame[1];
  if (kindEnd === 2 || frame.length <= kindEnd) return null;
  const idEnd = kindEnd + 1 + frame[kindEnd];
  if (idEnd === kindEnd + 1 || frame.length < idEnd) return null;
  return {
    kind: frame.toString('latin1', 2, kindEnd),
    id: frame.toString('latin1', kindEnd + 1, idEnd),
    bytes: frame.subarray(idEnd),
  };
}

class Bridge {
  static async open(origin, secret) {
    const host = new URL(origin).host;
    const ws = await WsClient.connect(`ws://${host}/bridge`, { Origin: origin, Cookie: `korvane_auth=${secret}` });
    return new Bridge(ws);
  }

  #ws;
  #nextId = 1;
  #calls = new Map();
  #listeners = new Map();
  #streams = new Map();
  malformed = 0;

  constructor(ws) {
    this.#ws = ws;
    ws.onbinary = (frame) => {
      const f = parseStreamFrame(frame);
      if (!f) {
        this.malformed++;
        return;
      }
      this.#streams.get(f.kind)?.(f.id, f.bytes);
    };
    ws.onmessage = (text) => {
      const msg = JSON.parse(text);
      if (msg.event !== undefined) {
        this.#listeners.get(msg.event)?.(msg.data);
        return;
      }
      const call = this.#calls.get(msg.id);
      if (!call) return;
      this.#calls.delete(msg.id);
      if (msg.error) call.reject(new Error(`${call.op}: ${JSON.stringify(msg.error)}`));
      else call.resolve(msg.result);
    };
    ws.onclose = () => {
      for (const call of this.#calls.values()) call.reject(new Error(`${call.op}: bridge closed`));
      this.#calls.clear();
    };
  }

  call(op, args = [], ms = WAIT_MS) {
    if (this.#ws.closed) return Promise.reject(new Error(`${op}: bridge closed`));
    const id = this.#nextId++;
    const reply = new Promise((resolveCall, reject) => this.#calls.set(id, { op, resolve: resolveCall, reject }));
    this.#ws.send(JSON.stringify({ id, op, args }));
    return withTimeout(reply, ms, op).finally(() => this.#calls.delete(id));
  }

  listen(name, fn) {
    this.#listeners.set(name, fn);
    if (!this.#ws.closed) this.#ws.send(JSON.stringify({ listen: [name] }));
  }

  /** Consumes the binary frames of a stream kind: fn(id, bytes). */
  listenStream(kind, fn) {
    this.#streams.set(kind, fn);
    if (!this.#ws.closed) this.#ws.send(JSON.stringify({ listen: [kind] }));
  }

  unlisten(name) {
    this.#listeners.delete(name);
    this.#streams.delete(name);
    if (!this.#ws.closed) this.#ws.send(JSON.stringify({ unlisten: [name] }));
  }

  ack(stream, bytes) {
    if (!this.#ws.closed) this.#ws.send(JSON.stringify({ ack: stream, bytes }));
  }

  close() {
    this.#ws.close();
  }
}

// ---- Chromium over its DevTools socket --------------------------------------

class Cdp {
  #ws;
  #nextId = 1;
  #calls = new Map();
  #handlers = new Map();

  constructor(ws) {
    this.#ws = ws;
    ws.onmessage = (text) => {
      const msg = JSON.parse(text);
      if (msg.id !== undefined) {
        const call = this.#calls.get(msg.id);
        if (!call) return;
        this.#calls.delete(msg.id);
        if (msg.error) call.reject(new Error(`${call.method}: ${msg.error.message}`));
        else call.resolve(msg.result);
        return;
      }
      this.#handlers.get(msg.method)?.(msg.params, msg.sessionId);
    };
    ws.onclose = () => {
      for (const call of this.#calls.values()) call.reject(new Error(`${call.method}: DevTools socket closed`));
      this.#calls.clear();
    };
  }

  send(method, params = {}, sessionId = undefined, ms = WAIT_MS) {
    if (this.#ws.closed) return Promise.reject(new Error(`${method}: DevTools socket closed`));
    const id = this.#nextId++;
    const reply = new Promise((resolveCall, reject) => this.#calls.set(id, { method, resolve: resolveCall, reject }));
    this.#ws.send(JSON.stringify(sessionId ? { id, method, params, sessionId } : { id, method, params }));
    return withTimeout(reply, ms, method).finally(() => this.#calls.delete(id));
  }

  on(method, fn) {
    this.#handlers.set(method, fn);
  }

  close() {
    this.#ws.close();
  }
}

/**
 * Headless Chromium with the browser tests' flags and a throw-away profile;
 * with `throttleBackground` it treats background tabs as a user's browser
 * does, else it runs them at full speed.
 */
async function startChromium(profile, { throttleBackground = false } = {}) {
  const args = [
    '--headless',
    ...CHROMIUM_FLAGS,
    ...(throttleBackground
      ? []
      : ['--disable-background-timer-throttling', '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows']),
    `--window-size=${VIEWPORT.width},${VIEWPORT.height}`,
    `--user-data-dir=${profile}`,
    '--remote-debugging-address=127.0.0.1',
    '--remote-debugging-port=0',
    'about:blank',
  ];
  const proc = spawn(chromiumBin(), args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => {
    stderr = (stderr + d).slice(-4000);
  });
  const stop = () => stopChild(proc);
  try {
    const portFile = join(profile, 'DevToolsActivePort');
    await until('Chromium opened its DevTools port', () => proc.exitCode === null && existsSync(portFile) && readFileSync(portFile, 'utf8').includes('\n') ? true : proc.exitCode === null ? 'waiting' : `exited: ${stderr}`, 30_000);
    if (proc.exitCode !== null) throw new Error(`Chromium exited: ${stderr}`);
    const [port, path] = readFileSync(portFile, 'utf8').trim().split('\n');
    const cdp = new Cdp(await WsClient.connect(`ws://127.0.0.1:${port}${path}`));
    return { proc, cdp, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

/** A page target of our own (no Network domain, nothing mirrored), with helpers. */
async function openPage(cdp, { pageDir, origin, trace }) {
  const { targetId } = await cdp.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await cdp.send('Target.attachToTarget', { targetId, flatten: true });
  const send = (method, params = {}, ms) => cdp.send(method, params, sessionId, ms);

  await send('Page.enable');
  await send('Page.addScriptToEvaluateOnNewDocument', {
    source: `window.__KORVANE_TEST__ = true; try { localStorage.setItem('korvane.nosplash', '1'); } catch {}`,
  });
  if (trace) await send('Page.addScriptToEvaluateOnNewDocument', { source: `(${traceSockets.toString()})()` });
  await send('Emulation.setFocusEmulationEnabled', { enabled: true });
  await send('Emulation.setDeviceMetricsOverride', { ...VIEWPORT, deviceScaleFactor: 1, mobile: false });
  await send('Runtime.enable');
  const consoleLines = [];
  cdp.on('Runtime.consoleAPICalled', (p, sid) => {
    if (sid !== sessionId) return;
    consoleLines.push(`[${p.type}] ${p.args.map((a) => a.value ?? a.description ?? '').join(' ')}`.slice(0, 500));
  });
  cdp.on('Runtime.exceptionThrown', (p, sid) => {
    if (sid === sessionId) consoleLines.push(`[exception] ${p.exceptionDetails?.exception?.description ?? p.exceptionDetails?.text}`.slice(0, 500));
  });

  // A page newer than the binary: the start document still comes from
  // korvane (Chromium lets a document it did not get from the loopback
  // address open no WebSocket to it), but its script and style, and any other
  // file the build has, come from the build directory. The build's one
  // script and one style stand in for the names the older document asks for.
  let served = 0;
  const assetOf = {};
  if (pageDir) {
    const index = readFileSync(join(pageDir, 'index.html'), 'utf8');
    for (const m of index.matchAll(/(?:src|href)="(\/assets\/[^"]+)"/g)) (assetOf[extname(m[1])] ??= []).push(m[1]);
  }
  if (pageDir) {
    const types = { '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.ico': 'image/x-icon' };
    cdp.on('Fetch.requestPaused', (p, sid) => {
      if (sid !== sessionId) return;
      const path = decodeURIComponent(new URL(p.request.url).pathname);
      let file = resolve(pageDir, `.${path}`);
      if (!existsSync(file) && path.startsWith('/assets/') && assetOf[extname(path)]?.length === 1) {
        file = resolve(pageDir, `.${assetOf[extname(path)][0]}`);
      }
      const inside = file.startsWith(`${pageDir}/`);
      if (p.request.method !== 'GET' || !inside || !existsSync(file) || !statSync(file).isFile()) {
        send('Fetch.continueRequest', { requestId: p.requestId }).catch(() => undefined);
        return;
      }
      served++;
      send('Fetch.fulfillRequest', {
        requestId: p.requestId,
        responseCode: 200,
        responseHeaders: [
          { name: 'Content-Type', value: types[extname(file)] ?? 'application/octet-stream' },
          { name: 'Cache-Control', value: 'no-store' },
        ],
        body: readFileSync(file).toString('base64'),
      }).catch(() => undefined);
    });
  }

  const evaluate = async (expression, ms = WAIT_MS) => {
    const r = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, ms);
    if (r.exceptionDetails) throw new Error(`in the page: ${r.exceptionDetails.exception?.description ?? r.exceptionDetails.text}`);
    return r.result.value;
  };
  /** Calls `fn` in the page with JSON-able arguments. */
  const run = (fn, args = [], ms = WAIT_MS) => evaluate(`(${fn.toString()})(...${JSON.stringify(args)})`, ms);

  const navigate = async (url) => {
    const r = await send('Page.navigate', { url }, 30_000);
    if (r.errorText) throw new Error(`navigate ${url}: ${r.errorText}`);
  };

  /** Loads korvane's page (`url`, or again), with the page's files from pageDir when given. */
  const load = async (url = null) => {
    // Interception is on only while the files load.
    if (pageDir) {
      const kinds = ['Script', 'Stylesheet', 'Image', 'Font'];
      await send('Fetch.enable', { patterns: kinds.map((resourceType) => ({ urlPattern: `${origin}/*`, resourceType, requestStage: 'Request' })) });
    }
    try {
      await evaluate('window.__pageStreamStale = true');
      if (url) await navigate(url);
      else await send('Page.reload', {}, 30_000);
      await until('the page loaded', async () => {
        const ready = await run(() => !window.__pageStreamStale && document.readyState === 'complete' && !!document.querySelector('[data-testid]')).catch(() => false);
        return ready || 'loading';
      });
    } finally {
      if (pageDir) await send('Fetch.disable');
    }
  };

  const clickCenter = async (selector, text = '') => {
    let box = null;
    await until(`"${selector}"${text ? ` with "${text}"` : ''} on screen`, async () => {
      box = await run(
        (sel, txt) => {
          const el = [...document.querySelectorAll(sel)].find((e) => !txt || e.textContent.includes(txt));
          if (!el) return null;
          const r = el.getBoundingClientRect();
          return r.width > 0 && r.height > 0 ? { x: r.x + r.width / 2, y: r.y + r.height / 2 } : null;
        },
        [selector, text],
      );
      return box !== null || 'not yet';
    });
    await send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: box.x, y: box.y, button: 'none', buttons: 0 });
    await send('Input.dispatchMouseEvent', { type: 'mousePressed', x: box.x, y: box.y, button: 'left', buttons: 1, clickCount: 1 });
    await send('Input.dispatchMouseEvent', { type: 'mouseReleased', x: box.x, y: box.y, button: 'left', buttons: 0, clickCount: 1 });
  };

  const typeText = (text) => send('Input.insertText', { text });
  const pressEnter = async () => {
    const key = { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, nativeVirtualKeyCode: 13 };
    await send('Input.dispatchKeyEvent', { type: 'keyDown', text: '\r', unmodifiedText: '\r', ...key });
    await send('Input.dispatchKeyEvent', { type: 'keyUp', ...key });
  };

  const heapMiB = async () => ((await send('Runtime.getHeapUsage')).usedSize / MiB).toFixed(0);

  return { targetId, send, evaluate, run, navigate, load, clickCenter, typeText, pressEnter, heapMiB, consoleLines, served: () => served };
}

// ---- the remote cat, watched from /proc (no cost to what is measured) -------

function rssOf(pid) {
  try {
    const s = readFileSync(`/proc/${pid}/status`, 'utf8');
    const kib = (k) => Number(new RegExp(`${k}:\\s*(\\d+)`).exec(s)?.[1] ?? 0);
    return { rss: Math.round(kib('VmRSS') / 1024), peak: Math.round(kib('VmHWM') / 1024) };
  } catch {
    return { rss: 0, peak: 0 };
  }
}

// ---- the remote data ---------------------------------------------------------

// ---- the measurements -----------------------------------------------------------

/** Opens a shell on the "stream" host from the loaded page; its tab id and how its terminal looks. */
async function connectShellTab(page) {
  await page.clickCenter('[data-testid="sidebar-host"]', 'stream');
  await page.clickCenter('[data-testid="overview-connect"]');
  let id = null;
  await until('a shell tab at its prompt', async () => {
    id = await page.run(() => window.__korvaneTerminals?.ids()[0] ?? null);
    if (id === null) return page.run(() => document.querySelector('[role=dialog]')?.textContent?.slice(0, 200) ?? 'no tab yet');
    const text = await terminalText(page, id);
    return PROMPT_LINE.test(text) || text.trimEnd().slice(-200);
  }, 30_000);
  const view = await page.run(
    (tab) => {
      const el = document.querySelector(`[data-testid="terminal-view"][data-tab-id="${tab}"]`);
      const r = el?.getBoundingClientRect();
      return {
        box: r ? { w: Math.round(r.width), h: Math.round(r.height) } : null,
        webgl: !!el?.querySelector('.xterm-screen canvas'),
        domRows: !!el?.querySelector('.xterm-rows'),
        size: window.__korvaneTerminals.size(tab),
        hook: typeof window.__korvaneTerminals.write === 'function',
        visible: document.visibilityState,
      };
    },
    [id],
  );
  if (!view.box || view.box.w === 0) throw new Error('the terminal is not on screen');
  return { id, view };
}

/**
 * The page stream again, in a Chromium of its own that throttles background
 * tabs: Enter in the shell tab, then a blank tab brought to the front (no
 * focus emulation any more: an ordinary background tab), until the BEL.
 */
async function measureHidden({ profile, pageDir, origin, cookie, command, watch }) {
  const chromium = await startChromium(profile, { throttleBackground: true });
  try {
    const page = await openPage(chromium.cdp, { pageDir, origin, trace: false });
    // The login link works once: this browser gets the first one's cookie.
    const { name, value, domain, path, secure, httpOnly, sameSite, expires } = cookie;
    await chromium.cdp.send('Storage.setCookies', { cookies: [{ name, value, domain, path, secure, httpOnly, ...(sameSite ? { sameSite } : {}), ...(expires > 0 ? { expires } : {}) }] });
    await page.load(`${origin}/`);
    const { id } = await connectShellTab(page);
    const front = async () => {
      await page.send('Emulation.setFocusEmulationEnabled', { enabled: false });
      const { targetId } = await chromium.cdp.send('Target.createTarget', { url: 'about:blank' });
      await chromium.cdp.send('Target.activateTarget', { targetId });
    };
    const run = await measurePage(page, id, command, watch, false, front);
    if (run.hidden.afterMs === null || run.hidden.atBell !== 'hidden' || run.hidden.shownAgain) {
      throw new Error(`the shell's tab did not stay in the background (hidden ${run.hidden.afterMs} ms after Enter, ${run.hidden.atBell} at the end${run.hidden.shownAgain ? ', shown again meanwhile' : ''})`);
    }
    const version = (await chromium.cdp.send('Browser.getVersion')).product;
    await chromium.cdp.send('Target.closeTarget', { targetId: page.targetId });
    return { ...run, version, consoleLines: page.consoleLines };
  } finally {
    chromium.cdp.close();
    await chromium.stop();
  }
}

// A shell prompt at the end of a line of the buffer, and at the very end of raw output.
const PROMPT_LINE = /\$ $/m;
const PROMPT_END = /\$ $/;

async function terminalText(page, id) {
  return (await page.run((tab) => window.__korvaneTerminals?.text(tab) ?? null, [id])) ?? '';
}

/** In the page (--trace): counts what its WebSockets receive and the acknowledgements they send. */
function traceSockets() {
  const t = { rx: 0, rxChars: 0, rxBytes: 0, acks: 0, ackBytes: 0 };
  window.__pageStreamTrace = t;
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (e) => {
        t.rx++;
        if (typeof e.data === 'string') t.rxChars += e.data.length;
        else t.rxBytes += e.data.byteLength ?? e.data.size ?? 0;
      });
    }
    send(data) {
      if (typeof data === 'string' && data.startsWith('{"ack"')) {
        t.acks++;
        t.ackBytes += JSON.parse(data).bytes;
      }
      return super.send(data);
    }
  };
}

/** --trace: a CPU profile of the page for `ms`, `after` ms from now; the top functions by self time. */
async function profilePage(page, after, ms) {
  await sleep(after);
  await page.send('Profiler.enable');
  await page.send('Profiler.setSamplingInterval', { interval: 500 });
  await page.send('Profiler.start');
  await sleep(ms);
  const { profile } = await page.send('Profiler.stop');
  await page.send('Profiler.disable');
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  for (let i = 0; i < profile.samples.length; i++) {
    const f = byId.get(profile.samples[i]).callFrame;
    const where = f.url ? `${f.url.split('/').pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}` : '';
    const key = `${f.functionName || '(anonymous)'} ${where}`.trim();
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0));
  }
  const total = [...self.values()].reduce((a, b) => a + b, 0) || 1;
  return [...self.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, 15)
    .map(([k, us]) => `    ${((100 * us) / total).toFixed(1).padStart(5)}%  ${k}`)
    .join('\n');
}

/**
 * Enter in the shell tab until the BEL after the sentinel has been parsed
 * (page clock). `afterEnter` runs right after Enter (the hidden run puts
 * another tab in front there).
 */
async function measurePage(page, id, command, watch, trace, afterEnter = null) {
  await page.run(
    (tab) => {
      const view = document.querySelector(`[data-testid="terminal-view"][data-tab-id="${tab}"]`);
      if (!view) throw new Error('no terminal view for the tab');
      const bench = { enterAt: 0, bellAt: 0, longTasks: 0, longTaskMs: 0, longestTaskMs: 0, hiddenAt: 0, shownAgain: false, visibilityAtBell: '' };
      window.__pageStream = bench;
      document.addEventListener('visibilitychange', () => {
        if (!bench.enterAt || bench.bellAt) return;
        if (document.visibilityState === 'hidden') bench.hiddenAt ||= performance.now();
        else if (bench.hiddenAt) bench.shownAgain = true;
      });
      // Main-thread tasks over 50 ms while the stream runs.
      try {
        new PerformanceObserver((list) => {
          if (!bench.enterAt || bench.bellAt) return;
          for (const e of list.getEntries()) {
            bench.longTasks++;
            bench.longTaskMs += e.duration;
            bench.longestTaskMs = Math.max(bench.longestTaskMs, e.duration);
          }
        }).observe({ type: 'longtask' });
      } catch {
        // no long-task timing in this browser
      }
      const inverted = view.classList.contains('inverted');
      // The bell flips the view's "inverted" class for a moment.
      new MutationObserver((_, observer) => {
        if (bench.enterAt && view.classList.contains('inverted') !== inverted) {
          bench.bellAt = performance.now();
          bench.visibilityAtBell = document.visibilityState;
          observer.disconnect();
        }
      }).observe(view, { attributes: true, attributeFilter: ['class'] });
      window.addEventListener(
        'keydown',
        (e) => {
          if (e.key === 'Enter' && !bench.enterAt) bench.enterAt = performance.now();
        },
        { capture: true },
      );
      view.querySelector('.xterm-helper-textarea')?.focus();
    },
    [id],
  );
  await page.typeText(command);
  await until('the command is on the line', async () => (await terminalText(page, id)).replace(/\n/g, '').trimEnd().endsWith("END\\a\\n'"));
  const cat = watch();
  await page.pressEnter();
  if (afterEnter) await afterEnter();
  let times = null;
  let pauses;
  let nextTrace = performance.now() + 1_000;
  const t0 = performance.now();
  try {
    await until(
      'the page showed the whole stream',
      async () => {
        times = await page.run(() => ({ ...window.__pageStream, trace: window.__pageStreamTrace ?? null }));
        if (trace && performance.now() >= nextTrace) {
          nextTrace += 1_000;
          const tr = times.trace ?? {};
          progress(`  trace ${((performance.now() - t0) / 1000).toFixed(0).padStart(4)} s: cat ${(cat.position() / MiB).toFixed(1)} MiB; page got ${tr.rx} messages (${(tr.rxBytes / MiB).toFixed(1)} MiB binary, ${(tr.rxChars / MiB).toFixed(1)} MiB of JSON), sent ${tr.acks} acks for ${(tr.ackBytes / MiB).toFixed(1)} MiB`);
        }
        return times.bellAt > 0 || 'streaming';
      },
      STREAM_LIMIT_MS,
      250,
    );
  } finally {
    pauses = cat.stop();
  }
  const seconds = (times.bellAt - times.enterAt) / 1000;
  await until('the sentinel and a new prompt in the buffer', async () => {
    const text = await terminalText(page, id);
    return new RegExp(`^${SENTINEL}\\n\\$ $`, 'm').test(text) || text.trimEnd().slice(-200);
  });
  const longTasks = { count: times.longTasks, ms: Math.round(times.longTaskMs), longestMs: Math.round(times.longestTaskMs) };
  const hidden = { afterMs: times.hiddenAt ? Math.round(times.hiddenAt - times.enterAt) : null, shownAgain: times.shownAgain, atBell: times.visibilityAtBell };
  return { seconds, pauses, longTasks, hidden };
}

/** The block moved into the page (untimed), then written COPIES times through the test hook. */
async function measureLocal(page, id, block) {
  await page.evaluate(`window.__pageStreamBytes = new TextEncoder().encode(${JSON.stringify(block.toString('latin1'))}); 0`, 60_000);
  await sleep(500);
  const ms = await page.run(
    async (tab, copies) => {
      const bytes = window.__pageStreamBytes;
      const t0 = performance.now();
      for (let i = 0; i < copies; i++) await window.__korvaneTerminals.write(tab, bytes);
      return performance.now() - t0;
    },
    [id, COPIES],
    STREAM_LIMIT_MS,
  );
  await page.evaluate('delete window.__pageStreamBytes; 0');
  return { seconds: ms / 1000 };
}

/** The same cat on a shell of our own over the bridge, no page listening. */
async function measureBackend(bridge, { hostId, sshd, account, grid, command, watch }) {
  const info = await bridge.call('App.SSHConnect', [
    { HostID: hostId, Host: '127.0.0.1', Port: sshd.port, Username: account.name, AuthMethod: 'password', Password: account.password, KeyPath: '', X11Forwarding: false },
  ], 30_000);
  if (info.Status !== 'connected') throw new Error(`SSHConnect: ${JSON.stringify(info)}`);
  const sid = info.ID;
  let received = 0;
  let tail = '';
  let seenAt = 0;
  let closed = false;
  let lastAt = 0;
  let longestGap = 0;
  let armedAt = 0;
  // As the page does once its terminal has parsed a frame: acknowledge its bytes, no timer.
  bridge.listenStream('ssh:output', (id, bytes) => {
    if (id !== sid) return;
    received += bytes.length;
    const now = performance.now();
    if (armedAt && !seenAt) {
      if (lastAt) longestGap = Math.max(longestGap, now - lastAt);
      lastAt = now;
      // Only the tail can hold the sentinel: base64 lines never do.
      tail = (tail + bytes.subarray(Math.max(0, bytes.length - 64)).toString('latin1')).slice(-64);
      if (tail.includes(SENTINEL)) seenAt = now;
    } else if (!armedAt) {
      tail = (tail + bytes.toString('latin1')).slice(-200);
    }
    if (bytes.length > 0) bridge.ack(sid, bytes.length);
  });
  bridge.listen('ssh:closed', (data) => {
    if (Array.isArray(data) && data[0] === sid) closed = true;
  });
  try {
    await bridge.call('App.SSHStartShell', [sid, grid.cols, grid.rows, '', false], 30_000);
    await until('the prompt of the bridge shell', () => PROMPT_END.test(tail) || closed || tail.slice(-80));
    if (closed) throw new Error('the bridge shell closed');
    tail = '';
    const cat = watch();
    armedAt = performance.now();
    await bridge.call('App.SSHWrite', [sid, `${command}\r`]);
    let pauses;
    try {
      await until('the bridge client saw the whole stream', () => seenAt > 0 || closed || `${(received / MiB).toFixed(0)} MiB`, STREAM_LIMIT_MS, 50);
    } finally {
      pauses = cat.stop();
    }
    if (!seenAt) throw new Error('the bridge shell closed before the sentinel');
    return { seconds: (seenAt - armedAt) / 1000, pauses, longestGapMs: Math.round(longestGap), received, malformed: bridge.malformed };
  } finally {
    bridge.unlisten('ssh:output');
    bridge.unlisten('ssh:closed');
    await bridge.call('App.SSHDisconnect', [sid]).catch(() => undefined);
  }
}

// ---- set-up, run, report ------------------------------------------------------------

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  COPIES = opts.copies;
  TOTAL_BYTES = BLOCK_BYTES * COPIES;
  if (process.getuid?.() !== 0) throw new Error('needs root (a throwaway account for the private sshd)');
  if (!existsSync(korvaneBin())) throw new Error(`no korvane at ${korvaneBin()}: build the release first`);

  const { cleanups, finish } = cleanupStack(progress);

  let page = null;
  let korvane = null;
  let phase = 'set-up';
  try {
    const work = await mkdtemp(join(tmpdir(), 'korvane-page-stream-'));
    cleanups.push(() => rm(work, { recursive: true, force: true }));

    const { sshd, account, uid } = await privateSshd(cleanups, progress);

    progress(`remote data: ${COPIES} × ${BLOCK_BYTES / MiB} MiB of base64 lines`);
    const block = makeBlock();
    const file = join(account.home, 'stream.txt');
    await writeStreamFile(file, block, COPIES, uid);
    const command = streamCommand(file);

    progress('korvane --browser');
    const home = join(work, 'home');
    await mkdir(home);
    korvane = await startKorvane({ home });
    cleanups.push(() => korvane.stop());
    const origin = new URL(korvane.url).origin;
    // What korvane says about falling behind, and during which step.
    const said = [];
    korvane.proc.stderr.on('data', (d) => {
      for (const line of String(d).split('\n')) {
        if (opts.trace && line.trim()) progress(`  korvane: ${line.trim()}`);
        if (/fell too far behind|read error/.test(line)) said.push(`${line.trim()} (${phase}, at ${((Date.now() - started) / 1000).toFixed(1)} s)`);
      }
    });

    progress('headless Chromium');
    const profile = join(work, 'chromium');
    await mkdir(profile);
    const chromium = await startChromium(profile);
    cleanups.push(() => chromium.stop());
    cleanups.push(() => chromium.cdp.close());

    page = await openPage(chromium.cdp, { pageDir: opts.pageDir, origin, trace: opts.trace });
    await page.load(korvane.url);
    const { cookies } = await chromium.cdp.send('Storage.getCookies');
    const authCookie = cookies.find((c) => c.name === 'korvane_auth');
    const secret = authCookie?.value;
    if (!secret) throw new Error('the login link gave the browser no cookie');

    // The host, its key trusted and its password held, so connecting asks
    // nothing; this bridge client leaves before the page streams.
    const setup = await Bridge.open(origin, secret);
    let host;
    try {
      host = await setup.call('App.CreateHost', [
        { id: 0, name: 'stream', hostName: '127.0.0.1', port: sshd.port, username: account.name, authMethod: 'password', useAgent: false, x11Forwarding: false, sortOrder: 0, createdAt: '', updatedAt: '' },
      ]);
      await setup.call('App.AcceptHostKey', ['127.0.0.1', sshd.port, sshd.fingerprint]);
      await setup.call('App.RememberHostPassword', [{ HostID: host.id, Host: '127.0.0.1', Port: sshd.port, Username: account.name }, account.password]);
    } finally {
      setup.close();
    }

    progress('connecting a shell tab from the page');
    await page.load();
    const { id, view } = await connectShellTab(page);
    progress(`terminal ${view.size.cols}×${view.size.rows} in ${view.box?.w}×${view.box?.h} px, renderer ${view.webgl ? 'WebGL' : view.domRows ? 'DOM' : '?'}, page ${view.visible}`);

    phase = 'page stream';
    const load0 = loadavg()[0];
    progress(`page stream: ${TOTAL_BYTES / MiB} MiB into the terminal (load ${load0.toFixed(2)})`);
    const heapBefore = await page.heapMiB();
    const profiling = opts.trace ? profilePage(page, 2_000, 3_000) : null;
    const pageRun = await measurePage(page, id, command, () => watchCat(uid, file), opts.trace);
    if (profiling) progress(`page CPU profile, 3 s from 2 s after Enter (self time):\n${await profiling}`);
    const heapAfter = await page.heapMiB();
    const korvaneMem = rssOf(korvane.proc.pid);
    progress(`page stream: ${pageRun.seconds.toFixed(2)} s; remote cat paused at most ${pageRun.pauses.longestPauseMs} ms; ${pageRun.longTasks.count} main-thread tasks over 50 ms (${pageRun.longTasks.ms} ms, longest ${pageRun.longTasks.longestMs} ms); page heap ${heapBefore} → ${heapAfter} MiB`);

    let localRun = null;
    phase = 'local writes';
    if (view.hook) {
      progress(`local writes: the block into the page, then ${COPIES} timed writes`);
      localRun = await measureLocal(page, id, block);
      progress(`local writes: ${localRun.seconds.toFixed(2)} s`);
    } else {
      progress('local writes: skipped, this page has no write hook (rebuild korvane, or pass --page-dir frontend/dist after `npm run build`)');
    }
    const pageConsole = page.consoleLines.filter((l) => /warn|error|exception/.test(l));

    // The page goes (tab closed, so its window leaves the bridge at once and
    // neither receives nor acknowledges) while a bridge client reads the same cat.
    phase = 'backend stream';
    progress('backend stream: the page closes; a bridge client in Node reads the same cat');
    await chromium.cdp.send('Target.closeTarget', { targetId: page.targetId });
    const servedFiles = opts.pageDir ? page.served() : 0;
    page = null;
    await sleep(1_000);

    // A second browser, one that throttles background tabs; its page goes
    // the same way before the bridge client reads.
    let hiddenRun = null;
    if (opts.hidden) {
      phase = 'hidden stream';
      progress('hidden stream: a Chromium that throttles background tabs; Enter, then another tab in front');
      const hiddenProfile = join(work, 'chromium-hidden');
      await mkdir(hiddenProfile);
      hiddenRun = await measureHidden({ profile: hiddenProfile, pageDir: opts.pageDir, origin, cookie: authCookie, command, watch: () => watchCat(uid, file) });
      progress(`hidden stream: ${hiddenRun.seconds.toFixed(2)} s (hidden ${hiddenRun.hidden.afterMs} ms after Enter); remote cat paused at most ${hiddenRun.pauses.longestPauseMs} ms`);
      pageConsole.push(...hiddenRun.consoleLines.filter((l) => /warn|error|exception/.test(l)).map((l) => `(hidden) ${l}`));
      await sleep(1_000);
    }
    const bridge = await Bridge.open(origin, secret);
    cleanups.push(() => bridge.close());
    const backendRun = await measureBackend(bridge, { hostId: host.id, sshd, account, grid: view.size, command, watch: () => watchCat(uid, file) });
    progress(`backend stream: ${backendRun.seconds.toFixed(2)} s; remote cat paused at most ${backendRun.pauses.longestPauseMs} ms; longest gap between chunks ${backendRun.longestGapMs} ms${backendRun.malformed ? `; ${backendRun.malformed} binary frames not understood` : ''}`);
    const korvaneAfter = rssOf(korvane.proc.pid);
    phase = 'report';
    progress(`korvane RSS: ${korvaneMem.rss} MiB after the page stream, ${korvaneAfter.rss} MiB after the backend stream, peak ${korvaneAfter.peak} MiB`);

    // ---- the table
    const rate = (run) => (run ? TOTAL_BYTES / MiB / run.seconds : null);
    const pageRate = rate(pageRun);
    const hiddenRate = rate(hiddenRun);
    const localRate = rate(localRun);
    const backendRate = rate(backendRun);
    const f = (v, d = 1) => (v === null ? 'n/a' : v.toFixed(d));
    const rows = [
      [`page stream: cat in a shell tab → terminal (${view.webgl ? 'WebGL' : 'DOM'})`, `${f(pageRate)} MiB/s`, `${pageRun.seconds.toFixed(2)} s`],
      ['hidden: same cat, another tab in front', `${f(hiddenRate)} MiB/s`, hiddenRun ? `${hiddenRun.seconds.toFixed(2)} s` : 'not run (--no-hidden)'],
      ['local: same bytes written into that terminal', `${f(localRate)} MiB/s`, localRun ? `${localRun.seconds.toFixed(2)} s` : 'no write hook in this page'],
      ['backend: same cat, bridge client in Node, no page', `${f(backendRate)} MiB/s`, `${backendRun.seconds.toFixed(2)} s`],
      ['page / local', f(localRate ? pageRate / localRate : null, 2), ''],
      ['hidden / page', f(hiddenRate ? hiddenRate / pageRate : null, 2), ''],
      ['page / backend', f(pageRate / backendRate, 2), ''],
    ];
    const w0 = Math.max(...rows.map((r) => r[0].length));
    const w1 = Math.max(...rows.map((r) => r[1].length));
    const notes = [
      `${TOTAL_BYTES / MiB} MiB = ${COPIES} × ${BLOCK_BYTES / MiB} MiB of base64 lines (${LINE_CHARS} chars + CR LF), \`stty raw -echo; cat\`; one run each, higher is better${opts.trace ? '; --trace on (the page\'s WebSocket wrapped)' : ''}`,
      `terminal ${view.size.cols}×${view.size.rows}, renderer ${view.webgl ? 'WebGL' : 'DOM'}; page ${opts.pageDir ? `from ${opts.pageDir} (${servedFiles} files)` : 'built into korvane'}; Chromium ${(await chromium.cdp.send('Browser.getVersion')).product}`,
      `page time: Enter → the BEL after the sentinel parsed; local: ${COPIES} awaited writes of the 16 MiB block; backend: SSHWrite → sentinel read`,
      ...(hiddenRun
        ? [`hidden: the tab went to the background ${hiddenRun.hidden.afterMs} ms after Enter and stayed there; its own Chromium without the switches that stop background throttling (${hiddenRun.version}); remote cat paused at most ${hiddenRun.pauses.longestPauseMs} ms`]
        : []),
      `longest pause of the remote cat: page ${pageRun.pauses.longestPauseMs} ms, backend ${backendRun.pauses.longestPauseMs} ms; page main-thread tasks over 50 ms: ${pageRun.longTasks.count} (longest ${pageRun.longTasks.longestMs} ms)`,
      `page heap ${heapBefore} → ${heapAfter} MiB; korvane RSS ${korvaneMem.rss} MiB after the page stream, ${korvaneAfter.rss} MiB after the backend stream, peak ${korvaneAfter.peak} MiB`,
      `load average at the start of the page stream ${load0.toFixed(2)} on ${readFileSync('/proc/cpuinfo', 'utf8').match(/^processor/gm)?.length ?? '?'} cores`,
    ];
    const table = [
      `Page stream benchmark (${new Date().toISOString()})`,
      ...rows.map(([a, b, c]) => `  ${a.padEnd(w0)}  ${b.padStart(w1)}  ${c}`.trimEnd()),
      '',
      ...notes.map((n) => `  ${n}`),
      '',
    ].join('\n');
    process.stdout.write(table);
    const outDir = join(repoRoot, 'build/bench');
    await mkdir(outDir, { recursive: true });
    await writeFile(join(outDir, 'page_stream.txt'), table);
    progress(`written to ${join(outDir, 'page_stream.txt')}`);
    if (pageConsole.length) progress(`page console (warnings/errors):\n  ${pageConsole.slice(0, 10).join('\n  ')}`);
    if (said.length) progress(`korvane said:\n  ${said.join('\n  ')}`);
  } catch (e) {
    // What the page showed and said, next to the table's place.
    const outDir = join(repoRoot, 'build/bench');
    await mkdir(outDir, { recursive: true });
    if (page) {
      try {
        const shot = await page.send('Page.captureScreenshot', { format: 'png' });
        await writeFile(join(outDir, 'page_stream-failure.png'), Buffer.from(shot.data, 'base64'));
      } catch {
        // no page to show
      }
    }
    const logs = [`--- page console ---`, ...(page?.consoleLines ?? []), `--- korvane ---`, korvane?.output() ?? ''];
    await writeFile(join(outDir, 'page_stream-failure.log'), `${logs.join('\n')}\n`);
    progress(`kept ${join(outDir, 'page_stream-failure.{png,log}')}`);
    throw e;
  } finally {
    await finish();
  }
}

main().then(
  () => process.exit(0),
  (e) => {
    progress(`failed: ${e.stack ?? e.message}`);
    process.exit(1);
  },
);

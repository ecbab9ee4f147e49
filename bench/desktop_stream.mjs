#!/usr/bin/env node
// How fast the desktop window shows a shell's output: the page row of
// bench/page_stream.mjs (base64 lines cat'ed in a remote shell under
// `stty raw -echo`), but in the real korvane with its GTK + WebKitGTK window
// on a private Xvfb display instead of headless Chromium.
//
// The page is not instrumented: everything goes in as a user's would. A host
// saved with autoConnect (in a browser-mode run on the same HOME) connects
// when the window opens; the password and unknown-key prompts are answered
// with xdotool, the terminal is clicked and the command typed:
//
//   stty raw -echo; cat <file>; stty sane; date +%s%N > <done file>
//
// The shell writes the done file once cat has written its last byte into the
// pty. The backend holds the remote program back while the page has more
// than about 1 MiB it has not parsed (credit comes back from xterm.js's
// write callback), so the done file's time is when the window has parsed all
// but 1-2 MiB of the stream. Time runs from just before xdotool presses
// Enter to the done file's timestamp (both the wall clock of this machine).
//
// Next to it: the CPU time of korvane's process tree (korvane and its WebKit
// processes, from /proc/<pid>/stat) and of the X server over each run, the
// web process's resident memory, and whether the window was mapped,
// viewable and focused.
//
// Needs root (a throwaway account for the private sshd on loopback), Xvfb,
// xdotool and xwininfo (ImageMagick's import for a screenshot), the release
// build and the end-to-end tests' npm packages (the host is saved from
// headless Chromium). Numbers only: nothing here passes or fails on time.
//
// Usage: node bench/desktop_stream.mjs [--mib 32,256]
//   --mib  sizes of the streams in MiB, multiples of 16, run in that order
// Progress goes to stderr, the table to stdout and build/bench/desktop_stream.txt,
// the window after the last run to build/bench/desktop_stream.png.

import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { korvaneBin, repoRoot, sleep, startXvfb } from '../e2e/harness.mjs';
import {
  TICKS,
  answerConnectPrompts,
  describeState,
  hostRecord,
  memoryOf,
  processTable,
  processesOf,
  roleOf,
  saveHosts,
  screenshot,
  startDesktop,
  treeOf,
  webProcessOf,
  windowState,
  windowsTitled,
  x,
} from './desktop_common.mjs';
import { LINE_CHARS, MiB, cleanupStack, makeBlock, privateSshd, until, watchCat, writeStreamFile } from './stream_common.mjs';

const SCREEN = '1600x1000x24';
const HOST_NAME = 'stream';
const outDir = join(repoRoot, 'build/bench');

const started = Date.now();
const progress = (msg) => process.stderr.write(`[desktop_stream ${((Date.now() - started) / 1000).toFixed(1).padStart(6)}s] ${msg}\n`);

function parseArgs(argv) {
  const out = { mib: [32, 256] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const list = a === '--mib' ? argv[++i] : a.startsWith('--mib=') ? a.slice('--mib='.length) : null;
    if (list === null || list === undefined) throw new Error(`unknown argument ${a} (usage: desktop_stream.mjs [--mib 32,256])`);
    out.mib = list.split(',').map(Number);
  }
  if (!out.mib.length || !out.mib.every((n) => Number.isInteger(n) && n >= 16 && n <= 1024 && n % 16 === 0)) {
    throw new Error('--mib takes sizes from 16 to 1024 MiB, multiples of 16, separated by commas');
  }
  return out;
}

/** CPU ticks of the tree and of the X server now, by role; a reaped child's time counts to korvane. */
function cpuSnapshot(root, xPid) {
  const table = processTable();
  const tree = treeOf(root, table);
  const byPid = new Map();
  for (const [pid, p] of tree) byPid.set(`${pid}/${p.start}`, { role: roleOf(pid, p, root), ticks: p.ticks + (pid === root ? p.reaped : 0) });
  const xs = table.get(xPid);
  return { byPid, xTicks: xs ? xs.ticks : 0, at: Date.now() };
}

/** CPU seconds between two snapshots, by role (processes new in `b` count from zero). */
function cpuBetween(a, b) {
  const roles = {};
  for (const [key, p] of b.byPid) {
    const before = a.byPid.get(key)?.ticks ?? 0;
    roles[p.role] = (roles[p.role] ?? 0) + (p.ticks - before) / TICKS;
  }
  const tree = Object.values(roles).reduce((s, v) => s + v, 0);
  return { roles, tree, xServer: (b.xTicks - a.xTicks) / TICKS, wall: (b.at - a.at) / 1000 };
}

/** Samples the web process's resident set every 250 ms; stop() gives the highest seen. */
function watchMemory(pid) {
  let peak = memoryOf(pid)?.rss ?? 0;
  const timer = setInterval(() => {
    const m = memoryOf(pid);
    if (m) peak = Math.max(peak, m.rss);
  }, 250);
  return {
    stop() {
      clearInterval(timer);
      const m = memoryOf(pid);
      if (m) peak = Math.max(peak, m.rss);
      return peak;
    },
  };
}

/** GL libraries the web process has mapped (what WebKit draws with under Xvfb). */
function glOf(pid) {
  try {
    const maps = readFileSync(`/proc/${pid}/maps`, 'utf8');
    const names = new Set();
    for (const m of maps.matchAll(/\/([^/\s]*(?:swrast|llvmpipe|gallium|_dri|libEGL_mesa|libGLX_mesa)[^/\s]*)$/gm)) names.add(m[1]);
    return [...names].sort();
  } catch {
    return [];
  }
}

// ---- set-up: a saved host that connects when the window opens ------------------

/** Saves the host (autoConnect, no password, key unknown) in a browser-mode run on `home`. */
async function saveHost(home, sshd, account) {
  const code = await saveHosts(home, [hostRecord(HOST_NAME, sshd.port, account.name, { autoConnect: true })]);
  if (code !== 0) progress(`the browser-mode run ended with ${code}`);
}

/**
 * The window's connection at start: the password typed into its prompt, Enter
 * on the unknown-key prompt, as in the desktop end-to-end test; then the
 * terminal clicked and a first command typed that proves typing reaches the
 * shell and tells the terminal's size.
 */
async function connectThroughPrompts(display, win, sshd, account) {
  await answerConnectPrompts(display, win, sshd, account);

  const uid = statSync(account.home).uid;
  const shellUp = () => processesOf(uid, 'sh').length > 0 || 'no shell yet';
  await until("the account's shell", shellUp, 20_000, 200);
  await sleep(1_500);

  const grid = join(account.home, 'grid');
  for (let attempt = 1; ; attempt++) {
    x(display, 'xdotool', ['mousemove', '700', '450', 'click', '1']);
    await sleep(500);
    x(display, 'xdotool', ['type', '--delay', '20', `cd ${account.home} && stty size > grid`]);
    x(display, 'xdotool', ['key', 'Return']);
    try {
      await until('the first typed command ran', () => (existsSync(grid) && /^\d+ \d+\n$/.test(readFileSync(grid, 'utf8'))) || 'no grid file', 10_000, 100);
      break;
    } catch (e) {
      if (attempt >= 2) throw e;
      // A line half typed before the focus arrived: clear it and go again.
      x(display, 'xdotool', ['key', 'ctrl+u']);
    }
  }
  const [rows, cols] = readFileSync(grid, 'utf8').trim().split(' ').map(Number);
  return { rows, cols };
}

// ---- one stream ------------------------------------------------------------------

/** Types the command, presses Enter and waits for the done file; times and costs. */
async function measureStream({ display, win, korvanePid, xPid, account, mib }) {
  const file = `stream-${mib}.txt`;
  const done = join(account.home, `done-${mib}`);
  await rm(done, { force: true });
  const uid = statSync(account.home).uid;
  const limitMs = 60_000 + mib * 1_000;

  x(display, 'xdotool', ['type', '--delay', '20', `stty raw -echo; cat ${file}; stty sane; date +%s%N > done-${mib}`]);
  // The echo of the last keys lands and the window is idle again.
  await sleep(1_500);
  const stateBefore = windowState(display, win);
  const web = webProcessOf(korvanePid);
  const memory = web ? watchMemory(web.pid) : null;
  const cat = watchCat(uid, join(account.home, file));
  const cpu0 = cpuSnapshot(korvanePid, xPid);
  const enterAt = Date.now();
  x(display, 'xdotool', ['key', 'Return']);
  let doneAt = 0;
  let cpu1;
  let pauses;
  try {
    await until(
      `the ${mib} MiB stream finished`,
      () => {
        if (!cat.seen() && Date.now() - enterAt > 15_000) throw new Error('cat did not start within 15 s of Enter (the typed line did not reach the shell?)');
        try {
          const text = readFileSync(done, 'utf8');
          if (/^\d+\n$/.test(text)) {
            doneAt = Number(BigInt(text.trim()) / 1_000_000n);
            return true;
          }
        } catch {
          // not written yet
        }
        return `cat at ${(cat.position() / MiB).toFixed(1)} MiB`;
      },
      limitMs,
      50,
    );
    cpu1 = cpuSnapshot(korvanePid, xPid);
  } finally {
    pauses = cat.stop();
  }
  const webPeak = memory ? memory.stop() : null;
  const stateAfter = windowState(display, win);
  return { mib, seconds: (doneAt - enterAt) / 1000, cpu: cpuBetween(cpu0, cpu1), webPid: web?.pid ?? null, webPeak, stateBefore, stateAfter, pauses };
}

// ---- set-up, run, report ---------------------------------------------------------

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  if (process.getuid?.() !== 0) throw new Error('needs root (a throwaway account for the private sshd)');
  if (!existsSync(korvaneBin())) throw new Error(`no korvane at ${korvaneBin()}: build the release first`);
  for (const tool of ['Xvfb', 'xdotool', 'xwininfo']) {
    if (spawnSync('which', [tool]).status !== 0) throw new Error(`${tool} is missing (scripts/deps.sh installs it)`);
  }

  const { cleanups, finish } = cleanupStack(progress);

  let xvfb = null;
  let app = null;
  let phase = 'set-up';
  try {
    const work = await mkdtemp(join(tmpdir(), 'korvane-desktop-stream-'));
    cleanups.push(() => rm(work, { recursive: true, force: true }));

    const { sshd, account, uid } = await privateSshd(cleanups, progress);

    progress(`remote data: ${opts.mib.join(' and ')} MiB of base64 lines`);
    const block = makeBlock();
    for (const mib of new Set(opts.mib)) await writeStreamFile(join(account.home, `stream-${mib}.txt`), block, mib / 16, uid);

    progress('the host, saved from a browser-mode run (autoConnect, password and key unknown)');
    const home = join(work, 'home');
    await mkdir(home);
    await saveHost(home, sshd, account);

    progress('Xvfb and korvane in its window');
    xvfb = await startXvfb(SCREEN);
    cleanups.push(() => xvfb.stop());
    app = startDesktop(home, xvfb.display);
    // The web processes go with korvane; any left behind are ended by their PIDs.
    let webkitPids = [];
    cleanups.push(async () => {
      const code = await app.stop();
      if (code !== 0) progress(`korvane ended with ${code}`);
      const alive = (table) => webkitPids.filter(({ pid, start }) => table.get(pid)?.start === start);
      for (let i = 0; i < 50 && alive(processTable()).length; i++) await sleep(100);
      const table = processTable();
      for (const { pid } of alive(table)) {
        progress(`ending ${table.get(pid).comm} ${pid}, left behind`);
        process.kill(pid, 'SIGKILL');
      }
    });
    const said = [];
    app.onLine((line) => {
      if (/fell too far behind|read error|stopped \(/.test(line)) said.push(`${line.trim()} (${phase}, at ${((Date.now() - started) / 1000).toFixed(1)} s)`);
    });
    await app.waitFor(/\[shell\] window main loaded korvane:\/\/app\//, 60_000);
    if (/already running/.test(app.output())) throw new Error('another korvane answered for this HOME');
    let win = null;
    await until('a visible window titled "Veyra Terminal"', () => (win = windowsTitled(xvfb.display, 'Veyra Terminal').at(-1) ?? null) !== null || 'none', 10_000, 200);
    const rememberWebKit = () => {
      webkitPids = [...treeOf(app.proc.pid)].filter(([pid]) => pid !== app.proc.pid).map(([pid, p]) => ({ pid, start: p.start }));
    };
    rememberWebKit();

    progress('connecting through the password and host-key prompts');
    const grid = await connectThroughPrompts(xvfb.display, win, sshd, account);
    rememberWebKit();
    progress(`terminal ${grid.cols}×${grid.rows}; window ${describeState(windowState(xvfb.display, win))}`);

    const runs = [];
    for (const mib of opts.mib) {
      phase = `${mib} MiB stream`;
      const load0 = loadavg()[0];
      progress(`${mib} MiB stream (load ${load0.toFixed(2)})`);
      const run = await measureStream({ display: xvfb.display, win, korvanePid: app.proc.pid, xPid: xvfb.pid, account, mib });
      run.load = load0;
      runs.push(run);
      progress(`${mib} MiB stream: ${run.seconds.toFixed(2)} s, ${(mib / run.seconds).toFixed(1)} MiB/s; tree CPU ${run.cpu.tree.toFixed(1)} s, X server ${run.cpu.xServer.toFixed(1)} s; remote cat paused at most ${run.pauses.longestPauseMs} ms`);
      // The prompt comes back and the window settles before the next run.
      await sleep(3_000);
    }
    rememberWebKit();

    phase = 'report';
    const shot = await screenshot(xvfb.display, join(outDir, 'desktop_stream.png'));
    const web = webProcessOf(app.proc.pid);
    const gl = web ? glOf(web.pid) : [];
    const korvaneMem = memoryOf(app.proc.pid);
    const webkitVersion = spawnSync('dpkg-query', ['-W', '-f', '${Version}', 'libwebkit2gtk-4.1-0'], { encoding: 'utf8' }).stdout?.trim() || '?';

    // ---- the table
    const f = (v, d = 1) => (v === null || v === undefined || Number.isNaN(v) ? 'n/a' : v.toFixed(d));
    const rows = [];
    for (const r of runs) {
      rows.push([`desktop window: cat ${r.mib} MiB in a shell tab → terminal`, `${f(r.mib / r.seconds)} MiB/s`, `${r.seconds.toFixed(2)} s`]);
    }
    for (const r of runs) {
      const c = r.cpu;
      const parts = Object.entries(c.roles)
        .sort((a, b) => b[1] - a[1])
        .map(([role, s]) => `${role} ${f(s)}`)
        .join(', ');
      rows.push([`  CPU, ${r.mib} MiB run: korvane tree`, `${f(c.tree)} s`, `${f(c.tree / c.wall, 2)} cores over ${f(c.wall)} s (${parts}); Xvfb ${f(c.xServer)} s`]);
    }
    for (const r of runs) {
      rows.push([`  web process RSS, ${r.mib} MiB run`, r.webPeak === null ? 'n/a' : `${f(r.webPeak, 0)} MiB`, 'highest sampled every 250 ms']);
    }
    if (web) rows.push(['  web process peak RSS (VmHWM, whole life)', `${f(web.peak, 0)} MiB`, `now ${f(web.rss, 0)} MiB, pid ${web.pid}`]);
    if (korvaneMem) rows.push(['  korvane peak RSS (VmHWM)', `${f(korvaneMem.peak, 0)} MiB`, `now ${f(korvaneMem.rss, 0)} MiB`]);
    const w0 = Math.max(...rows.map((r) => r[0].length));
    const w1 = Math.max(...rows.map((r) => r[1].length));
    const last = runs.at(-1);
    const notes = [
      `base64 lines (${LINE_CHARS} chars + CR LF), \`stty raw -echo; cat FILE; stty sane; date +%s%N > DONE\` typed with xdotool; one run each, higher is better`,
      'time: just before xdotool presses Enter → the done file\'s timestamp; the backend lets the remote side run ahead of the page by at most ~1 MiB unparsed, so the end is when all but ~1-2 MiB was parsed (the page is not instrumented)',
      `CPU: user + system time from /proc/<pid>/stat of korvane and its descendants, and of Xvfb, between Enter and seeing the done file (polled every 50 ms)`,
      `window: ${describeState(last.stateBefore)} before Enter, ${describeState(last.stateAfter)} at the end (every run: ${runs.every((r) => r.stateBefore.map === 'IsViewable' && r.stateAfter.map === 'IsViewable') ? 'viewable' : 'NOT always viewable'}, ${runs.every((r) => r.stateBefore.focused && r.stateAfter.focused) ? 'focused' : 'NOT always focused'}); Xvfb ${SCREEN}, no window manager`,
      `terminal ${grid.cols}×${grid.rows} (stty size in the shell); WebKitGTK ${webkitVersion}; GL in the web process: ${gl.length ? gl.join(', ') : 'none mapped'}`,
      `longest pause of the remote cat: ${runs.map((r) => `${r.mib} MiB ${r.pauses.longestPauseMs} ms`).join(', ')}`,
      `load average at the start of each run: ${runs.map((r) => `${r.mib} MiB ${r.load.toFixed(2)}`).join(', ')} on ${readFileSync('/proc/cpuinfo', 'utf8').match(/^processor/gm)?.length ?? '?'} cores`,
      ...(said.length ? [`korvane said: ${said.join('; ')}`] : []),
      ...(shot ? [`the window after the last run: ${shot}`] : []),
    ];
    const table = [
      `Desktop stream benchmark (${new Date().toISOString()})`,
      ...rows.map(([a, b, c]) => `  ${a.padEnd(w0)}  ${b.padStart(w1)}  ${c}`.trimEnd()),
      '',
      ...notes.map((n) => `  ${n}`),
      '',
    ].join('\n');
    process.stdout.write(table);
    await mkdir(outDir, { recursive: true });
    await writeFile(join(outDir, 'desktop_stream.txt'), table);
    progress(`written to ${join(outDir, 'desktop_stream.txt')}`);
  } catch (e) {
    await mkdir(outDir, { recursive: true });
    if (xvfb) await screenshot(xvfb.display, join(outDir, 'desktop_stream-failure.png'));
    await writeFile(join(outDir, 'desktop_stream-failure.log'), `--- korvane (${phase}) ---\n${app?.output() ?? ''}\n`);
    progress(`kept ${join(outDir, 'desktop_stream-failure.{png,log}')}`);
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

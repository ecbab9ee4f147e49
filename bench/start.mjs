#!/usr/bin/env node
// How fast korvane starts and how much memory it holds, in both modes.
//
//   --version  spawn to exit of `korvane --version`: the floor of any start
//   browser    `korvane --browser` with a fresh HOME and no display: spawn to
//              the login URL on its standard output; then the backend's
//              memory (VmRSS, VmHWM, Pss) idle and with 20 shells open on one
//              host (opened over the bridge from the page in headless
//              Chromium), and the GUI libraries it has mapped (none needed)
//   desktop    korvane with its GTK + WebKitGTK window on a private Xvfb, run
//              with VEYRA_TRACE_START=1: the milestones it reports on stderr
//              ("[start] +N ms <milestone>", N counted from when korvane's
//              own code began, after the loader) next to when each line arrived
//              here, counted from our spawn; the first run on a HOME with
//              three saved hosts and the median of the runs after it
//   memory     Pss (smaps_rollup) of every process of the desktop program's
//              tree, idle, with WebKit's accelerated compositing forced on
//              (VEYRA_WEBVIEW_GPU=on), and with 20 shell tabs opened as a
//              user would: a host saved with autoConnect connects when the
//              window opens, its prompts are answered with xdotool, and the
//              "new terminal" button of the tab strip is clicked 19 times
//
// A korvane that prints no "[start]" lines is timed from outside instead:
// the window found by `xdotool search --sync` (which looks every 0.5 s) and
// the "[shell] window main loaded" log line.
//
// Needs root (a throwaway account for the private sshd on loopback), Xvfb,
// xdotool and xwininfo (ImageMagick's import for screenshots), the release
// build and the end-to-end tests' npm packages. Numbers only: the goals are
// printed beside the figures, nothing passes or fails.
//
// Usage: node bench/start.mjs [--runs N] [--skip-desktop] [--skip-shells]
//   --runs          runs of each timing (default 10 for --version and browser
//                   mode, 5 for the desktop window)
//   --skip-desktop  browser mode only
//   --skip-shells   leave out the 20 shells (browser) and 20 tabs (desktop)
// Progress goes to stderr, the table to stdout and build/bench/start.txt,
// the desktop window with its 20 tabs to build/bench/start-tabs.png.

import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { createInterface } from 'node:readline';
import { LOGIN_URL, korvaneBin, openContext, rawCall, repoRoot, sleep, startKorvane, startXvfb } from '../e2e/harness.mjs';
import {
  answerConnectPrompts,
  hostRecord,
  memoryOf,
  processTable,
  loginShellsOf,
  pssOf,
  roleOf,
  saveHosts,
  screenshot,
  startDesktop,
  treeOf,
  windowState,
  windowsTitled,
  x,
} from './desktop_common.mjs';
import { cleanupStack, privateSshd, until } from './stream_common.mjs';

const SCREEN = '1600x1000x24';
const TITLE = 'Veyra Terminal';
const SHELLS = 20;
const outDir = join(repoRoot, 'build/bench');

const GOALS = {
  browserReadyMs: 50,
  browserIdleRssMiB: 15,
  browserShellsRssMiB: 40,
  hostListMs: 700,
  treeIdlePssMiB: 250,
  webPssMiB: 150,
};

const MILESTONES = ['bridge ready', 'window mapped', 'page loaded', 'host list shown'];
const TRACE_LINE = /\[start\] \+(\d+(?:\.\d+)?) ms (.+?)\s*$/;
const PAGE_LOADED_LINE = /\[shell\] window main loaded/;
const WINDOW_OPENED_LINE = /\[shell\] opened window main\b/;
const GUI_LIBS = /gtk|gdk|webkit|javascriptcore|soup/i;

// The + of a tab strip, from the right edge of the window: the strip's
// actions are 26 px buttons 2 px apart in 4 px of padding, and right of "+"
// come split right, split down and close workspace; once the tabs overflow,
// the tab list button sits between them. The strip lies under the 32 px
// title bar and is 36 px high.
const NEW_TAB_FROM_RIGHT = [101, 129];
const NEW_TAB_Y = 32 + 18;

const started = Date.now();
const progress = (msg) => process.stderr.write(`[start ${((Date.now() - started) / 1000).toFixed(1).padStart(6)}s] ${msg}\n`);

function parseArgs(argv) {
  const out = { runs: null, desktop: true, shells: true };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--runs') out.runs = Number(argv[++i]);
    else if (a.startsWith('--runs=')) out.runs = Number(a.slice('--runs='.length));
    else if (a === '--skip-desktop') out.desktop = false;
    else if (a === '--skip-shells') out.shells = false;
    else throw new Error(`unknown argument ${a} (usage: start.mjs [--runs N] [--skip-desktop] [--skip-shells])`);
  }
  if (out.runs !== null && !(Number.isInteger(out.runs) && out.runs >= 1 && out.runs <= 100)) throw new Error('--runs takes 1 to 100');
  return out;
}

// ---- small numbers -----------------------------------------------------------------

function median(values) {
  const v = values.filter((n) => Number.isFinite(n)).sort((a, b) => a - b);
  if (!v.length) return null;
  const mid = v.length >> 1;
  return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

function min(values) {
  const v = values.filter((n) => Number.isFinite(n));
  return v.length ? Math.min(...v) : null;
}

const fmt = (v, d = 1) => (v === null || v === undefined || Number.isNaN(v) ? 'n/a' : v.toFixed(d));
const ms = (v) => (v === null || v === undefined ? 'n/a' : `${fmt(v)} ms`);
const mib = (v) => (v === null || v === undefined ? 'n/a' : `${fmt(v)} MiB`);

/** Waits for `promise` at most `limit` ms; `what` names it in the error. */
function bounded(promise, limit, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: not within ${limit} ms`)), limit);
    }),
  ]);
}

/** SIGTERM, then SIGKILL after `grace` ms; resolves once the child has gone. */
async function endChild(proc, grace = 5_000) {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  const gone = new Promise((r) => proc.once('exit', r));
  proc.kill('SIGTERM');
  const timer = setTimeout(() => proc.kill('SIGKILL'), grace);
  await gone;
  clearTimeout(timer);
}

// ---- the machine ---------------------------------------------------------------------

function machine() {
  const cores = spawnSync('nproc', [], { encoding: 'utf8' }).stdout?.trim() || '?';
  const meminfo = readFileSync('/proc/meminfo', 'utf8');
  const totalKiB = Number(/^MemTotal:\s*(\d+)/m.exec(meminfo)?.[1] ?? 0);
  const model = /^model name\s*:\s*(.+)$/m.exec(readFileSync('/proc/cpuinfo', 'utf8'))?.[1]?.trim() ?? '?';
  const webkit = spawnSync('dpkg-query', ['-W', '-f', '${Version}', 'libwebkit2gtk-4.1-0'], { encoding: 'utf8' }).stdout?.trim() || '?';
  return { cores, memGiB: totalKiB / 1024 / 1024, model, webkit };
}

// ---- 1. --version --------------------------------------------------------------------

async function timeVersion(runs) {
  const times = [];
  let text = '';
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    const proc = spawn(korvaneBin(), ['--version'], { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    proc.stdout.on('data', (d) => (out += d));
    const code = await bounded(new Promise((r) => proc.once('exit', (c, s) => r(c ?? s))), 15_000, 'korvane --version').catch(async (e) => {
      await endChild(proc);
      throw e;
    });
    times.push(performance.now() - t0);
    if (code !== 0) throw new Error(`korvane --version ended with ${code}`);
    text = out.trim();
  }
  return { times, text };
}

// ---- 2. browser mode -----------------------------------------------------------------

/** `korvane --browser` on `home` without a display: spawn to the login URL line, then ended. */
async function timeBrowserStart(home) {
  const env = { ...process.env, HOME: home };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_STATE_HOME', 'XDG_CACHE_HOME']) delete env[name];
  const t0 = performance.now();
  const proc = spawn(korvaneBin(), ['--browser'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = [];
  createInterface({ input: proc.stderr }).on('line', (l) => lines.push(l));
  try {
    const at = await bounded(
      new Promise((resolve, reject) => {
        createInterface({ input: proc.stdout }).on('line', (line) => {
          const now = performance.now();
          lines.push(line);
          if (LOGIN_URL.test(line)) resolve(now);
        });
        proc.once('exit', (code, signal) => reject(new Error(`korvane --browser ended (${code ?? signal}) before its login URL: ${lines.slice(-5).join(' | ')}`)));
      }),
      15_000,
      'the login URL',
    );
    return at - t0;
  } finally {
    await endChild(proc, 10_000);
  }
}

/** VmRSS, VmHWM and Pss of `pid`, in MiB. */
function memoryFigures(pid) {
  const m = memoryOf(pid);
  return { rss: m?.rss ?? null, hwm: m?.peak ?? null, pss: pssOf(pid) };
}

/** The libraries `pid` has mapped whose file names match `re`. */
function mappedLibraries(pid, re) {
  try {
    const names = new Set();
    for (const line of readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n')) {
      const path = line.split(/\s+/).slice(5).join(' ');
      if (path.startsWith('/') && re.test(basename(path))) names.add(basename(path));
    }
    return [...names].sort();
  } catch {
    return null;
  }
}

/**
 * The backend's memory in browser mode: idle 2 s after the login URL, then
 * with SHELLS shells open on one host, each SSHConnect (a session on a
 * pooled connection) and SSHStartShell over the page's bridge.
 */
async function browserMemory({ work, sshd, account, shells }) {
  const home = await mkdtemp(join(work, 'browser-mem-'));
  const run = await startKorvane({ home, timeoutMs: 15_000 });
  const closers = [];
  const out = { idle: null, shells: null, shellCount: null, libs: null, connectMs: null };
  try {
    const pid = run.proc.pid;
    await sleep(2_000);
    out.idle = memoryFigures(pid);
    out.libs = mappedLibraries(pid, GUI_LIBS);
    progress(`browser idle: RSS ${fmt(out.idle.rss)} MiB, HWM ${fmt(out.idle.hwm)} MiB, Pss ${fmt(out.idle.pss)} MiB; GUI libraries mapped: ${out.libs?.length ?? '?'}`);
    if (!shells) return out;

    const uid = statSync(account.home).uid;
    const { page } = await openContext({ after: (fn) => closers.push(fn) });
    await page.goto(run.url, { timeout: 30_000 });
    const accepted = await rawCall(page, 'App.AcceptHostKey', ['127.0.0.1', sshd.port, sshd.fingerprint]);
    if (accepted.error) throw new Error(`AcceptHostKey: ${JSON.stringify(accepted.error)}`);
    const params = { HostID: 0, Host: '127.0.0.1', Port: sshd.port, Username: account.name, AuthMethod: 'password', Password: account.password, KeyPath: '', X11Forwarding: false };
    const t0 = performance.now();
    for (let i = 0; i < SHELLS; i++) {
      const connected = await rawCall(page, 'App.SSHConnect', [params]);
      if (connected.result?.Status !== 'connected') throw new Error(`SSHConnect ${i + 1}: ${JSON.stringify(connected)}`);
      const shell = await rawCall(page, 'App.SSHStartShell', [connected.result.ID, 80, 24, '', false]);
      if (shell.error) throw new Error(`SSHStartShell ${i + 1}: ${JSON.stringify(shell.error)}`);
    }
    await until(`${SHELLS} shells of the account`, () => loginShellsOf(uid).length >= SHELLS || `${loginShellsOf(uid).length} shells`, 30_000, 100);
    out.connectMs = performance.now() - t0;
    out.shellCount = loginShellsOf(uid).length;
    await sleep(2_000);
    out.shells = memoryFigures(pid);
    progress(`browser, ${out.shellCount} shells: RSS ${fmt(out.shells.rss)} MiB, HWM ${fmt(out.shells.hwm)} MiB, Pss ${fmt(out.shells.pss)} MiB`);
    return out;
  } finally {
    for (const fn of closers.reverse()) await fn();
    const code = await run.stop();
    if (code !== 0) progress(`the browser-mode run ended with ${code}`);
    await rm(home, { recursive: true, force: true });
    if (shells) await shellsGone(account);
  }
}

/** Waits (bounded) until the account has no shells left, so the next part starts from none. */
async function shellsGone(account) {
  const uid = statSync(account.home).uid;
  try {
    await until("the account's shells ended", () => loginShellsOf(uid).length === 0 || `${loginShellsOf(uid).length} left`, 15_000, 200);
  } catch (e) {
    progress(e.message);
  }
}

// ---- 3. the desktop window -------------------------------------------------------------

/**
 * Ends a desktop run: korvane by SIGTERM (SIGKILL after 15 s), then any of
 * its processes left behind, by their PIDs (and start times).
 */
async function stopDesktop(app) {
  const kids = [...treeOf(app.proc.pid)].filter(([pid]) => pid !== app.proc.pid).map(([pid, p]) => ({ pid, start: p.start }));
  const code = await app.stop();
  const alive = (table) => kids.filter(({ pid, start }) => table.get(pid)?.start === start);
  for (let i = 0; i < 50 && alive(processTable()).length; i++) await sleep(100);
  const table = processTable();
  for (const { pid } of alive(table)) {
    progress(`ending ${table.get(pid).comm} ${pid}, left behind`);
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // gone meanwhile
    }
  }
  return code;
}

/** Pss of every process of the tree under `root`, by role, and the total (MiB). */
function treePss(root) {
  const roles = new Map();
  let total = 0;
  for (const [pid, p] of treeOf(root)) {
    const pss = pssOf(pid);
    if (pss === null) continue;
    const role = roleOf(pid, p, root);
    const r = roles.get(role) ?? { pss: 0, count: 0, max: 0 };
    r.pss += pss;
    r.count += 1;
    r.max = Math.max(r.max, pss);
    roles.set(role, r);
    total += pss;
  }
  return { roles, total };
}

/**
 * One start of the desktop program on `home`: the "[start]" milestones (N and
 * arrival), or without them the window found by xdotool and the page's load
 * line. With `idleMs`, the tree's Pss that long after the host list (or the
 * page) showed. Ends the program.
 */
async function desktopRun({ home, display, env = {}, idleMs = null }) {
  const app = startDesktop(home, display, { env: { VEYRA_TRACE_START: '1', ...env } });
  const t0 = app.spawnedAt;
  // The window as seen from outside, by xdotool's own polling (every 0.5 s).
  const search = spawn('xdotool', ['search', '--sync', '--onlyvisible', '--name', `^${TITLE}$`], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let windowFoundAt = null;
  let windowId = null;
  search.stdout.on('data', (d) => {
    windowFoundAt ??= performance.now();
    windowId ??= String(d).trim().split('\n').at(-1);
  });
  const searchTimer = setTimeout(() => search.kill('SIGKILL'), 30_000);
  search.once('exit', () => clearTimeout(searchTimer));

  const result = { milestones: {}, traced: false, windowMs: null, openedLineMs: null, pageLineMs: null, webview: null, pss: null, code: null };
  try {
    const lineAt = (re) => {
      const hit = app.arrivals().find((a) => re.test(a.line));
      return hit ? hit.at - t0 : null;
    };
    const readTrace = () => {
      for (const { line, at } of app.arrivals()) {
        const m = TRACE_LINE.exec(line);
        if (!m) continue;
        result.traced = true;
        result.milestones[m[2]] ??= { n: Number(m[1]), arrival: at - t0 };
      }
    };
    await until(
      'the host list (or, untraced, the page and the window)',
      () => {
        readTrace();
        if (result.milestones['host list shown']) return true;
        if (app.proc.exitCode !== null) throw new Error(`korvane ended (${app.proc.exitCode}): ${app.output().split('\n').slice(-5).join(' | ')}`);
        const page = lineAt(PAGE_LOADED_LINE);
        // No "[start]" line 3 s after the page loaded: this build does not trace.
        if (!result.traced && page !== null && windowFoundAt !== null && performance.now() - t0 - page > 3_000) return true;
        return `${Object.keys(result.milestones).join(', ') || 'no milestone'}; page ${page === null ? 'not loaded' : 'loaded'}; window ${windowFoundAt === null ? 'not found' : 'found'}`;
      },
      30_000,
      10,
    );
    readTrace();
    result.windowMs = windowFoundAt === null ? null : windowFoundAt - t0;
    result.openedLineMs = lineAt(WINDOW_OPENED_LINE);
    result.pageLineMs = lineAt(PAGE_LOADED_LINE);
    if (idleMs !== null) {
      const shownAt = result.milestones['host list shown']?.arrival ?? result.pageLineMs;
      const wait = Math.max(0, shownAt + idleMs - (performance.now() - t0));
      await sleep(wait);
      result.pss = treePss(app.proc.pid);
      const win = windowId ?? windowsTitled(display, TITLE).at(-1);
      result.window = win ? windowState(display, win) : null;
    }
    result.webview = app.output().split('\n').find((l) => /^\s*\[webview\]/.test(l) || /\] \[webview\]/.test(l))?.trim() ?? null;
    return result;
  } catch (e) {
    await mkdir(outDir, { recursive: true });
    await writeFile(join(outDir, 'start-failure.log'), `--- korvane (desktop run) ---\n${app.output()}\n`);
    progress(`kept ${join(outDir, 'start-failure.log')}`);
    throw e;
  } finally {
    if (search.exitCode === null && search.signalCode === null) await endChild(search, 1_000);
    result.code = await stopDesktop(app);
    if (result.code !== 0) progress(`korvane (desktop) ended with ${result.code}`);
  }
}

/** How a run went, in one line. */
function describeRun(r) {
  if (r.traced) {
    return MILESTONES.map((name) => {
      const m = r.milestones[name];
      return `${name} ${m ? `+${fmt(m.n, 0)}/${fmt(m.arrival, 0)}` : '—'}`;
    }).join(', ') + ` (xdotool saw the window at ${fmt(r.windowMs, 0)})`;
  }
  return `untraced: window found ${ms(r.windowMs)}, opened line ${ms(r.openedLineMs)}, page loaded line ${ms(r.pageLineMs)}`;
}

// ---- 4. twenty shell tabs in the desktop window ------------------------------------------

/**
 * The host (autoConnect, password and key unknown) connects when the window
 * opens; the prompts are answered, then "+" of the tab strip is clicked until
 * the account has SHELLS shells. Reads the tree's Pss 3 s after the last.
 */
async function desktopTabs({ home, display, sshd, account }) {
  const uid = statSync(account.home).uid;
  const shellCount = () => loginShellsOf(uid).length;
  const app = startDesktop(home, display);
  const out = { count: 0, clicks: 0, pss: null, window: null, shot: null, note: null };
  try {
    await app.waitFor(/\[shell\] window main loaded korvane:\/\/app\//, 30_000);
    let win = null;
    await until(`a visible window titled "${TITLE}"`, () => (win = windowsTitled(display, TITLE).at(-1) ?? null) !== null || 'none', 15_000, 200);
    progress('tabs: answering the password and host-key prompts');
    await answerConnectPrompts(display, win, sshd, account);
    await until("the first tab's shell", () => shellCount() >= 1 || 'no shell yet', 20_000, 200);
    await sleep(1_500);
    const geo = windowState(display, win);
    out.window = geo;

    // "+" sits at one of two places (before and after the tabs overflow the
    // strip); a click that brings no shell within 8 s moves to the other.
    let place = 0;
    let misses = 0;
    while (shellCount() < SHELLS && misses < 6) {
      const before = shellCount();
      const px = geo.w - NEW_TAB_FROM_RIGHT[place];
      x(display, 'xdotool', ['mousemove', '--window', win, String(px), String(NEW_TAB_Y), 'click', '1']);
      out.clicks++;
      try {
        await until(`shell ${before + 1}`, () => shellCount() > before || `${shellCount()} shells`, 8_000, 100);
        misses = 0;
      } catch {
        misses++;
        place = 1 - place;
        progress(`tabs: a click at x=${px} brought no shell (${shellCount()} shells); trying x=${geo.w - NEW_TAB_FROM_RIGHT[place]}`);
        // A tab list opened by a click on its button closes with Escape.
        x(display, 'xdotool', ['key', 'Escape']);
      }
    }
    out.count = shellCount();
    progress(`tabs: ${out.count} shells after ${out.clicks} clicks`);
    if (out.count < SHELLS) out.note = `reached ${out.count} shells, not ${SHELLS}`;
    await sleep(3_000);
    out.count = shellCount();
    out.pss = treePss(app.proc.pid);
    out.shot = await screenshot(display, join(outDir, 'start-tabs.png'));
    return out;
  } catch (e) {
    await mkdir(outDir, { recursive: true });
    await screenshot(display, join(outDir, 'start-failure.png'));
    await writeFile(join(outDir, 'start-failure.log'), `--- korvane (tabs) ---\n${app.output()}\n`);
    progress(`kept ${join(outDir, 'start-failure.{png,log}')}`);
    throw e;
  } finally {
    const code = await stopDesktop(app);
    if (code !== 0) progress(`korvane (tabs) ended with ${code}`);
  }
}

// ---- the report ----------------------------------------------------------------------

/** Rows of a tree's Pss by role; the idle goals beside them when `goals`. */
function pssRows(label, pss, rows, goals = true) {
  if (!pss) {
    rows.push([label, 'n/a', '', '']);
    return;
  }
  const web = pss.roles.get('WebKitWebProcess');
  rows.push([`${label}: tree`, mib(pss.total), goals ? `≤ ${GOALS.treeIdlePssMiB} MiB` : '', goals ? '' : `idle goal ≤ ${GOALS.treeIdlePssMiB} MiB`]);
  const order = [...pss.roles.keys()].sort((a, b) => (a === 'korvane' ? -1 : b === 'korvane' ? 1 : pss.roles.get(b).pss - pss.roles.get(a).pss));
  for (const role of order) {
    const r = pss.roles.get(role);
    const goal = goals && role === 'WebKitWebProcess' ? `≤ ${GOALS.webPssMiB} MiB` : '';
    rows.push([`    ${role}`, mib(r.pss), goal, r.count > 1 ? `${r.count} processes, largest ${fmt(r.max)} MiB` : '']);
  }
  if (!web) rows.push(['    WebKitWebProcess', 'none', '', 'no web process in the tree']);
}

function renderTable(title, rows, notes) {
  const w = [0, 1, 2].map((i) => Math.max(...rows.map((r) => r[i].length)));
  return [
    title,
    ...rows.map((r) => `  ${r[0].padEnd(w[0])}  ${r[1].padStart(w[1])}  ${r[2].padEnd(w[2])}  ${r[3]}`.trimEnd()),
    '',
    ...notes.map((n) => `  ${n}`),
    '',
  ].join('\n');
}

// ---- set-up, run, report ---------------------------------------------------------------

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const quickRuns = opts.runs ?? 10;
  const desktopRuns = opts.runs ?? 5;
  if (process.getuid?.() !== 0) throw new Error('needs root (a throwaway account for the private sshd)');
  if (!existsSync(korvaneBin())) throw new Error(`no korvane at ${korvaneBin()}: build the release first`);
  if (opts.desktop) {
    for (const tool of ['Xvfb', 'xdotool', 'xwininfo']) {
      if (spawnSync('which', [tool]).status !== 0) throw new Error(`${tool} is missing (scripts/deps.sh installs it)`);
    }
  }

  const { cleanups, finish } = cleanupStack(progress);

  const report = { when: new Date().toISOString(), machine: machine() };
  try {
    const work = await mkdtemp(join(tmpdir(), 'korvane-start-'));
    cleanups.push(() => rm(work, { recursive: true, force: true }));

    progress(`korvane --version × ${quickRuns}`);
    report.version = await timeVersion(quickRuns);
    progress(`--version: median ${fmt(median(report.version.times))} ms, min ${fmt(min(report.version.times))} ms (${report.version.text})`);

    progress(`korvane --browser × ${quickRuns}, a fresh HOME each`);
    report.browser = [];
    for (let i = 0; i < quickRuns; i++) {
      const home = await mkdtemp(join(work, 'browser-'));
      try {
        report.browser.push(await timeBrowserStart(home));
      } finally {
        await rm(home, { recursive: true, force: true });
      }
    }
    progress(`browser ready: median ${fmt(median(report.browser))} ms, min ${fmt(min(report.browser))} ms`);

    let sshd = null;
    let account = null;
    if (opts.shells) {
      ({ sshd, account } = await privateSshd(cleanups, progress));
    }

    progress(`browser-mode memory${opts.shells ? `, idle and with ${SHELLS} shells` : ', idle'}`);
    report.browserMem = await browserMemory({ work, sshd, account, shells: opts.shells });

    if (opts.desktop) {
      progress('Xvfb, and three hosts saved from a browser-mode run');
      const xvfb = await startXvfb(SCREEN);
      cleanups.push(() => xvfb.stop());
      const home = join(work, 'desktop-home');
      await mkdir(home);
      const port = sshd?.port ?? 22;
      const user = account?.name ?? 'nobody';
      const code = await saveHosts(home, ['alpha', 'bravo', 'charlie'].map((name) => hostRecord(name, port, user)));
      if (code !== 0) progress(`the browser-mode run ended with ${code}`);

      report.desktop = [];
      for (let i = 0; i < desktopRuns; i++) {
        const last = i === desktopRuns - 1;
        const run = await desktopRun({ home, display: xvfb.display, idleMs: last ? 3_000 : null });
        report.desktop.push(run);
        progress(`desktop run ${i + 1}/${desktopRuns}: ${describeRun(run)}`);
        if (last) progress(`desktop idle: tree Pss ${fmt(run.pss?.total)} MiB`);
        await sleep(1_000);
      }
      if (!report.desktop[0].traced) {
        progress('this korvane prints no "[start]" milestones (VEYRA_TRACE_START=1 did nothing): timed from outside instead');
      }

      progress('desktop, VEYRA_WEBVIEW_GPU=on');
      report.gpu = await desktopRun({ home, display: xvfb.display, env: { VEYRA_WEBVIEW_GPU: 'on' }, idleMs: 3_000 });
      progress(`desktop (GPU on): ${describeRun(report.gpu)}; tree Pss ${fmt(report.gpu.pss?.total)} MiB`);

      if (opts.shells) {
        await shellsGone(account);
        progress(`desktop with ${SHELLS} shell tabs on one host`);
        const tabsHome = join(work, 'tabs-home');
        await mkdir(tabsHome);
        const saved = await saveHosts(tabsHome, [hostRecord('shells', sshd.port, account.name, { autoConnect: true, maxTerminals: SHELLS })]);
        if (saved !== 0) progress(`the browser-mode run ended with ${saved}`);
        report.tabs = await desktopTabs({ home: tabsHome, display: xvfb.display, sshd, account });
        progress(`desktop, ${report.tabs.count} shells: tree Pss ${fmt(report.tabs.pss?.total)} MiB`);
      }
    }

    const table = buildReport(report, { quickRuns, desktopRuns, opts });
    process.stdout.write(table);
    await mkdir(outDir, { recursive: true });
    await writeFile(join(outDir, 'start.txt'), table);
    progress(`written to ${join(outDir, 'start.txt')}`);
  } finally {
    await finish();
  }
}

function buildReport(report, { quickRuns, desktopRuns, opts }) {
  const m = report.machine;
  const rows = [];
  const notes = [];
  const v = report.version.times;
  rows.push(['what', 'figure', 'goal', 'notes']);
  rows.push([`korvane --version, spawn → exit (median of ${v.length})`, ms(median(v)), '', `min ${ms(min(v))}`]);
  const b = report.browser;
  rows.push([`browser mode, spawn → login URL (median of ${b.length})`, ms(median(b)), `≤ ${GOALS.browserReadyMs} ms`, `min ${ms(min(b))}, fresh HOME each`]);

  const bm = report.browserMem;
  if (bm?.idle) {
    rows.push(['browser mode, backend idle (2 s after ready): RSS', mib(bm.idle.rss), `≤ ${GOALS.browserIdleRssMiB} MiB`, `HWM ${mib(bm.idle.hwm)}, Pss ${mib(bm.idle.pss)}`]);
  }
  if (bm?.shells) {
    rows.push([`browser mode, backend with ${bm.shellCount} shells: RSS`, mib(bm.shells.rss), `≤ ${GOALS.browserShellsRssMiB} MiB`, `HWM ${mib(bm.shells.hwm)}, Pss ${mib(bm.shells.pss)}; all up in ${ms(bm.connectMs)}`]);
  }
  if (bm?.libs) {
    rows.push(['browser mode, GTK/GDK/WebKit/JSC/soup libraries mapped', String(bm.libs.length), 'none', '']);
    if (bm.libs.length) notes.push(`browser mode maps: ${bm.libs.join(', ')}`);
  }

  if (report.desktop?.length) {
    const runs = report.desktop;
    const cold = runs[0];
    const warm = runs.slice(1);
    const traced = runs.some((r) => r.traced);
    if (traced) {
      for (const name of MILESTONES) {
        const c = cold.milestones[name];
        const wn = median(warm.map((r) => r.milestones[name]?.n));
        const wa = median(warm.map((r) => r.milestones[name]?.arrival));
        const goal = name === 'host list shown' ? `≤ ${GOALS.hostListMs} ms` : '';
        rows.push([`desktop, ${name}: cold`, c ? ms(c.n) : 'n/a', goal, c ? `line arrived ${ms(c.arrival)} after spawn` : 'not printed']);
        if (warm.length) rows.push([`desktop, ${name}: warm (median of ${warm.length})`, ms(wn), goal, `line arrived ${ms(wa)} after spawn`]);
      }
      if (report.gpu?.traced) {
        const g = report.gpu.milestones['host list shown'];
        rows.push(['desktop, host list shown, VEYRA_WEBVIEW_GPU=on', g ? ms(g.n) : 'n/a', `≤ ${GOALS.hostListMs} ms`, g ? `line arrived ${ms(g.arrival)} after spawn` : '']);
      }
    } else {
      notes.push('desktop: this korvane printed no "[start] +N ms" milestones with VEYRA_TRACE_START=1; the window and page were timed from outside instead');
      const row = (label, key, goal, note) => {
        rows.push([`desktop, ${label}: cold`, ms(cold[key]), goal, note]);
        if (warm.length) rows.push([`desktop, ${label}: warm (median of ${warm.length})`, ms(median(warm.map((r) => r[key]))), goal, note]);
      };
      row('window found by xdotool --sync', 'windowMs', '', 'xdotool looks every 0.5 s');
      row('"opened window main" line', 'openedLineMs', '', 'logged once GTK was asked to show it');
      row('"window main loaded" line', 'pageLineMs', `(host list ≤ ${GOALS.hostListMs} ms)`, 'page load finished; the host list comes after');
    }
    pssRows(`desktop idle (3 s after the ${traced ? 'host list' : 'page'} showed), Pss`, runs.at(-1).pss, rows);
  }
  if (report.gpu) pssRows('desktop idle, VEYRA_WEBVIEW_GPU=on, Pss', report.gpu.pss, rows);
  if (report.tabs) {
    pssRows(`desktop with ${report.tabs.count} shell tabs, Pss`, report.tabs.pss, rows, false);
    notes.push(`tabs: ${report.tabs.count} shells of the account on the sshd side (ps) after ${report.tabs.clicks} clicks on the tab strip's "+"${report.tabs.note ? ` — ${report.tabs.note}` : ''}${report.tabs.shot ? `; screenshot ${report.tabs.shot}` : ''}`);
  }

  if (report.desktop?.length) {
    const last = report.desktop.at(-1);
    notes.push(`rendering path (default): ${last.webview ?? 'no [webview] line printed'}`);
    if (report.gpu) notes.push(`rendering path (VEYRA_WEBVIEW_GPU=on): ${report.gpu.webview ?? 'no [webview] line printed'}`);
    if (last.window) notes.push(`window ${last.window.w}×${last.window.h} on Xvfb ${SCREEN}, no window manager; WebKitGTK ${m.webkit}`);
    const per = report.desktop.map((r, i) => `${i + 1}: ${describeRun(r)}`);
    notes.push(`desktop runs (milestone +N from process start / arrival ms from spawn): ${per.join('; ')}`);
  }
  notes.push('Pss from /proc/<pid>/smaps_rollup, RSS and HWM from /proc/<pid>/status; times from performance.now() around spawn');
  if (!opts.desktop) notes.push('desktop: skipped (--skip-desktop)');
  if (!opts.shells) notes.push('shells: skipped (--skip-shells)');

  const header = [
    `Start-up and memory benchmark (${report.when})`,
    `  machine: ${m.cores} cores (${m.model}), ${fmt(m.memGiB)} GiB memory; korvane ${report.version.text}; runs: ${quickRuns} (version, browser), ${desktopRuns} (desktop)`,
    '',
  ].join('\n');
  return header + renderTable('', rows, notes).replace(/^\n/, '');
}

main().then(
  () => process.exit(0),
  (e) => {
    progress(`failed: ${e.stack ?? e.message}`);
    process.exit(1);
  },
);

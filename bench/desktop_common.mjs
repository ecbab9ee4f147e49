// What the desktop benchmarks share: korvane started as the desktop program
// on a private X display, xdotool and xwininfo on that display, korvane's
// process tree and its memory read from /proc, hosts saved from a
// browser-mode run, and the window's connect prompts answered as a user
// would.

import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { dirname } from 'node:path';
import { createInterface } from 'node:readline';
import { korvaneBin, openContext, rawCall, sleep, startKorvane } from '../e2e/harness.mjs';
import { until } from './stream_common.mjs';

export const TICKS = 100; // USER_HZ: /proc/<pid>/stat counts CPU time in 1/100 s

// ---- the desktop program -----------------------------------------------------------

/**
 * korvane as the desktop program on `display`, HOME=home, with `env` on top;
 * its output lines kept. `spawnedAt` is performance.now() just before the
 * spawn; each line's arrival time (same clock) is kept next to it.
 */
export function startDesktop(home, display, { env: extra = {} } = {}) {
  const env = { ...process.env, HOME: home, DISPLAY: display };
  for (const name of ['WAYLAND_DISPLAY', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_STATE_HOME', 'XDG_CACHE_HOME', 'DBUS_SESSION_BUS_ADDRESS']) {
    delete env[name];
  }
  Object.assign(env, extra);
  const spawnedAt = performance.now();
  const proc = spawn(korvaneBin(), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = [];
  const arrivals = [];
  const watchers = [];
  const onLine = (line) => {
    const at = performance.now();
    lines.push(line);
    arrivals.push({ line, at });
    for (const w of watchers) w(line, at);
  };
  createInterface({ input: proc.stdout }).on('line', onLine);
  createInterface({ input: proc.stderr }).on('line', onLine);
  const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve(code ?? signal)));
  return {
    proc,
    spawnedAt,
    output: () => lines.join('\n'),
    /** Every line so far with its arrival time (performance.now()). */
    arrivals: () => arrivals.slice(),
    onLine: (fn) => watchers.push(fn),
    /** Waits for a line matching `re` (seen already or to come), at most `ms`. */
    waitFor: (re, ms) =>
      until(`korvane printed ${re}`, () => lines.some((l) => re.test(l)) || (proc.exitCode !== null ? `exited: ${lines.slice(-5).join(' | ')}` : 'not yet'), ms, 100),
    /** SIGTERM, SIGKILL after 15 s; resolves with the exit code or signal. */
    async stop() {
      if (proc.exitCode !== null || proc.signalCode !== null) return proc.exitCode ?? proc.signalCode;
      proc.kill('SIGTERM');
      const timer = setTimeout(() => proc.kill('SIGKILL'), 15_000);
      try {
        return await exited;
      } finally {
        clearTimeout(timer);
      }
    },
  };
}

// ---- the X display ------------------------------------------------------------------

export function x(display, cmd, args) {
  const r = spawnSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', timeout: 20_000 });
  return { status: r.status, out: (r.stdout || '').trim(), err: (r.stderr || '').trim() };
}

/** The visible top-level windows titled exactly `title`. */
export function windowsTitled(display, title) {
  const r = x(display, 'xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
  return r.status === 0 ? r.out.split('\n').filter(Boolean) : [];
}

/** Whether the window is mapped and viewable, where it is, and whether it has the focus. */
export function windowState(display, win) {
  const info = x(display, 'xwininfo', ['-id', win]).out;
  const num = (label) => Number(new RegExp(`${label}:\\s*(-?\\d+)`).exec(info)?.[1] ?? NaN);
  const focus = x(display, 'xdotool', ['getwindowfocus']).out;
  return {
    map: /Map State:\s*(\S+)/.exec(info)?.[1] ?? '?',
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    w: num('Width'),
    h: num('Height'),
    focused: focus === win,
  };
}

export const describeState = (s) => `${s.map}, ${s.w}×${s.h} at ${s.x},${s.y}, ${s.focused ? 'focused' : 'not focused'}`;

/** The whole screen to `path` (ImageMagick's import); the path, or null when that failed. */
export async function screenshot(display, path) {
  await mkdir(dirname(path), { recursive: true });
  const r = x(display, 'import', ['-window', 'root', path]);
  return r.status === 0 ? path : null;
}

// ---- the process tree, from /proc --------------------------------------------------

/** pid → { ppid, comm, start, ticks (user + system), children's ticks } of every process. */
export function processTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const comm = stat.slice(stat.indexOf('(') + 1, close);
      const f = stat.slice(close + 2).split(' ');
      // f[0] is field 3 (state): ppid 4, utime 14, stime 15, cutime 16, cstime 17, starttime 22
      table.set(Number(name), {
        ppid: Number(f[1]),
        comm,
        start: f[19],
        ticks: Number(f[11]) + Number(f[12]),
        reaped: Number(f[13]) + Number(f[14]),
      });
    } catch {
      // gone while we looked
    }
  }
  return table;
}

/** `root` and all its descendants: Map pid → entry. */
export function treeOf(root, table = processTable()) {
  const out = new Map();
  if (!table.has(root)) return out;
  const queue = [root];
  out.set(root, table.get(root));
  while (queue.length) {
    const parent = queue.shift();
    for (const [pid, p] of table) {
      if (p.ppid === parent && !out.has(pid)) {
        out.set(pid, p);
        queue.push(pid);
      }
    }
  }
  return out;
}

/** A process's role in the tree: korvane itself, a WebKit process, or its name. */
export function roleOf(pid, entry, root) {
  if (pid === root) return 'korvane';
  if (entry.comm.startsWith('WebKitWebProces')) return 'WebKitWebProcess';
  if (entry.comm.startsWith('WebKitNetworkPr')) return 'WebKitNetworkProcess';
  return entry.comm;
}

/** Resident memory now and at its highest (VmRSS, VmHWM) in MiB; null when the process is gone. */
export function memoryOf(pid) {
  try {
    const s = readFileSync(`/proc/${pid}/status`, 'utf8');
    const kib = (k) => Number(new RegExp(`${k}:\\s*(\\d+)`).exec(s)?.[1] ?? 0);
    return { rss: kib('VmRSS') / 1024, peak: kib('VmHWM') / 1024 };
  } catch {
    return null;
  }
}

/** Proportional set size (Pss of /proc/<pid>/smaps_rollup) in MiB; null when unreadable. */
export function pssOf(pid) {
  try {
    const s = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const m = /^Pss:\s*(\d+) kB/m.exec(s);
    return m ? Number(m[1]) / 1024 : null;
  } catch {
    return null;
  }
}

/** The web process of korvane's tree (the one with the most memory if there are several). */
export function webProcessOf(root) {
  let best = null;
  for (const [pid, p] of treeOf(root)) {
    if (!p.comm.startsWith('WebKitWebProces')) continue;
    const mem = memoryOf(pid);
    if (mem && (!best || mem.rss > best.rss)) best = { pid, ...mem };
  }
  return best;
}

/** Processes of user `uid` named `comm` (the account's login shells, say). */
export function processesOf(uid, comm) {
  const out = [];
  for (const [pid, p] of processTable()) {
    if (p.comm !== comm) continue;
    try {
      if (statSync(`/proc/${pid}`).uid === uid) out.push(pid);
    } catch {
      // gone
    }
  }
  return out;
}

/**
 * The login shells of user `uid` (sshd starts a session's shell as "-sh");
 * commands run without a terminal ("sh -c ...") do not count.
 */
export function loginShellsOf(uid, comm = 'sh') {
  return processesOf(uid, comm).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'latin1').startsWith('-');
    } catch {
      return false;
    }
  });
}

// ---- set-up: hosts saved in a browser-mode run ---------------------------------------

/** A host record as CreateHost takes it: password login to 127.0.0.1:port, anything else from `extra`. */
export function hostRecord(name, port, username, extra = {}) {
  return { id: 0, name, hostName: '127.0.0.1', port, username, authMethod: 'password', useAgent: false, x11Forwarding: false, sortOrder: 0, createdAt: '', updatedAt: '', ...extra };
}

/**
 * Saves `hosts` (records as hostRecord makes them) in a browser-mode run on
 * `home`, through the page in headless Chromium. Resolves with that run's
 * exit code.
 */
export async function saveHosts(home, hosts) {
  const run = await startKorvane({ home });
  const closers = [];
  let code;
  try {
    const { page } = await openContext({ after: (fn) => closers.push(fn) });
    await page.goto(run.url, { timeout: 30_000 });
    for (const host of hosts) {
      const created = await rawCall(page, 'App.CreateHost', [host]);
      if (created.error) throw new Error(`CreateHost ${host.name}: ${JSON.stringify(created.error)}`);
    }
  } finally {
    for (const fn of closers.reverse()) await fn();
    code = await run.stop();
  }
  return code;
}

/**
 * The window's connection at start of a host saved with autoConnect: the
 * password typed into its prompt, Enter on the unknown-key prompt, as in the
 * desktop end-to-end test. Resolves once sshd logged the password login.
 */
export async function answerConnectPrompts(display, win, sshd, account) {
  // The splash goes by itself; a click would take the focus from the
  // password field, which the prompt gave it.
  await sleep(9_500);
  x(display, 'xdotool', ['windowfocus', '--sync', win]);
  x(display, 'xdotool', ['type', '--delay', '20', account.password]);
  x(display, 'xdotool', ['key', 'Return']);
  await sleep(2_000);
  x(display, 'xdotool', ['key', 'Return']);
  await until('the host connected through the prompts', async () => (await sshd.log()).includes('Accepted password') || 'no login yet', 30_000, 200);
}

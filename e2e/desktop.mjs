// The desktop program under a private Xvfb, for the desktop tests: run it,
// wait for its log lines, drive the display with xdotool, take screenshots.

import { spawn, spawnSync } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { artifactsDir, korvaneBin, seedAppKey } from './harness.mjs';

/** Runs korvane as the desktop program; collects its output lines. */
export function startDesktop(home, display) {
  seedAppKey(home);
  const env = { ...process.env, HOME: home, DISPLAY: display, ASAN_OPTIONS: 'detect_leaks=0' };
  for (const name of ['WAYLAND_DISPLAY', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'DBUS_SESSION_BUS_ADDRESS']) {
    delete env[name];
  }
  const proc = spawn(korvaneBin(), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = [];
  const waiters = [];
  const onLine = (line) => {
    lines.push(line);
    for (const w of [...waiters]) {
      if (w.re.test(line)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(line);
      }
    }
  };
  createInterface({ input: proc.stdout }).on('line', onLine);
  createInterface({ input: proc.stderr }).on('line', onLine);
  const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve(code ?? signal)));
  return {
    proc,
    exited,
    output: () => lines.join('\n'),
    /** Resolves with the first line matching `re` (seen already or to come). */
    waitFor(re, ms) {
      const seen = lines.find((l) => re.test(l));
      if (seen) return Promise.resolve(seen);
      return new Promise((resolve, reject) => {
        const w = { re, resolve };
        waiters.push(w);
        setTimeout(() => {
          const i = waiters.indexOf(w);
          if (i >= 0) waiters.splice(i, 1);
          reject(new Error(`no line matching ${re} within ${ms} ms\n--- korvane output ---\n${lines.join('\n')}`));
        }, ms);
      });
    },
  };
}

export function x(display, cmd, args) {
  const r = spawnSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', timeout: 20_000 });
  return { status: r.status, out: (r.stdout || '').trim(), err: (r.stderr || '').trim() };
}

/** The visible top-level windows titled exactly `title`. */
export function windowsTitled(display, title) {
  const r = x(display, 'xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
  return r.status === 0 ? r.out.split('\n').filter(Boolean) : [];
}

export async function screenshot(display, name) {
  await mkdir(artifactsDir, { recursive: true });
  const path = join(artifactsDir, `${name}.png`);
  x(display, 'import', ['-window', 'root', path]);
  return path;
}


// Runs the real korvane in browser mode and drives its page with headless
// Chromium (Debian's /usr/bin/chromium through playwright-core; no browser
// downloads, no network beyond loopback).

import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { constants, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const e2eDir = fileURLToPath(new URL('.', import.meta.url));
export const repoRoot = resolve(e2eDir, '..');
export const artifactsDir = join(e2eDir, 'artifacts');

/** How long a test waits for something the page or the backend should do soon. */
export const WAIT = 15_000;
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The one-time login link korvane prints when it is ready. */
export const LOGIN_URL = /^http:\/\/127\.\d+\.\d+\.\d+:\d+\/\S*$/;

export function korvaneBin() {
  return process.env.KORVANE_BIN ? resolve(process.env.KORVANE_BIN) : join(repoRoot, 'build/release/src/app/korvane');
}

export function chromiumBin() {
  return process.env.CHROMIUM_BIN || '/usr/bin/chromium';
}

// Children still running when the test process goes away are killed with it.
const live = new Set();
process.on('exit', () => {
  for (const proc of live) proc.kill('SIGKILL');
});

function exitCodeOf(code, signal) {
  if (code !== null) return code;
  const n = signal ? constants.signals[signal] : undefined;
  return n ? 128 + n : -1;
}

/**
 * Gives a fresh HOME an application key of its own (made by OpenSSH's
 * ssh-keygen, as an imported key would be), so that the first-run key offer
 * stays away from tests about other things. Nothing when one is there.
 */
export function seedAppKey(home) {
  const dir = join(home, '.config', 'korvane');
  const key = join(dir, 'korvane-ed25519');
  if (existsSync(key)) return;
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const made = spawnSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'korvane', '-f', key], { timeout: 20_000 });
  if (made.status !== 0) throw new Error(`ssh-keygen failed: ${made.stderr}`);
}

/**
 * Starts `korvane --browser` with HOME=home and no display, and waits for the
 * login URL on its standard output. Unless `appKey` is false, the HOME gets
 * an application key first (seedAppKey).
 *
 * Returns { url, proc, stop, output }: stop() sends SIGTERM (SIGKILL after
 * `killAfterMs`) and resolves with the exit code (128+signal when killed);
 * output() is everything the program printed so far.
 */
export async function startKorvane({ home, args = [], env = {}, timeoutMs = 20_000, killAfterMs = 10_000, appKey = true } = {}) {
  if (!home) throw new Error('startKorvane needs a home directory');
  if (appKey) seedAppKey(home);
  const bin = korvaneBin();
  const childEnv = { ...process.env, HOME: home };
  // No display: browser mode must not need one. No XDG base directories
  // either, so everything korvane keeps lands under the throw-away HOME.
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_STATE_HOME', 'XDG_CACHE_HOME']) {
    delete childEnv[name];
  }
  Object.assign(childEnv, env);

  const proc = spawn(bin, ['--browser', ...args], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  live.add(proc);
  const lines = [];
  const output = () => lines.join('\n');

  let exitInfo = null;
  const exited = new Promise((resolveExit) => {
    proc.once('exit', (code, signal) => {
      live.delete(proc);
      exitInfo = { code, signal };
      resolveExit(exitCodeOf(code, signal));
    });
  });

  const stop = async () => {
    if (exitInfo) return exitCodeOf(exitInfo.code, exitInfo.signal);
    proc.kill('SIGTERM');
    const timer = setTimeout(() => proc.kill('SIGKILL'), killAfterMs);
    try {
      return await exited;
    } finally {
      clearTimeout(timer);
    }
  };

  const url = await new Promise((resolveUrl, rejectUrl) => {
    let settled = false;
    const fail = (reason) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      // Give the last output a moment to arrive, then report it.
      setTimeout(() => {
        rejectUrl(new Error(`${reason}\n--- korvane output (${bin}) ---\n${output()}\n---`));
      }, 100);
      if (!exitInfo) proc.kill('SIGKILL');
    };
    const timer = setTimeout(() => fail(`korvane printed no login URL within ${timeoutMs} ms`), timeoutMs);

    createInterface({ input: proc.stdout }).on('line', (line) => {
      lines.push(line);
      if (!settled && LOGIN_URL.test(line)) {
        settled = true;
        clearTimeout(timer);
        resolveUrl(line);
      }
    });
    createInterface({ input: proc.stderr }).on('line', (line) => lines.push(`[stderr] ${line}`));

    proc.once('error', (e) => {
      fail(e.code === 'ENOENT' ? `korvane not found at ${bin} (build it, or set KORVANE_BIN)` : `cannot start korvane: ${e.message}`);
    });
    proc.once('exit', (code, signal) => {
      fail(`korvane exited (code ${code}, signal ${signal}) before printing a login URL`);
    });
  });

  return { url, proc, stop, output };
}

/** Chromium flags that keep a test browser quiet and off the network. */
export const CHROMIUM_FLAGS = Object.freeze([
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--no-default-browser-check',
  '--disable-domain-reliability',
  '--disable-client-side-phishing-detection',
  '--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication',
  '--metrics-recording-only',
]);

/** Headless Chromium with a throw-away profile that stays off the network. */
export async function launchBrowser() {
  return chromium.launch({ executablePath: chromiumBin(), headless: true, timeout: 30_000, args: [...CHROMIUM_FLAGS] });
}

/** A fresh HOME for one test, removed when the test ends. */
export async function tempHome(t) {
  const home = await mkdtemp(join(tmpdir(), 'korvane-e2e-home-'));
  t.after(() => rm(home, { recursive: true, force: true }));
  return home;
}

/** Keeps a screenshot and the logs of a failed test under e2e/artifacts. */
export async function saveFailureArtifacts(name, { page, logs = {} } = {}) {
  await mkdir(artifactsDir, { recursive: true });
  const stem = join(artifactsDir, `${name}-${new Date().toISOString().replace(/[:.]/g, '-')}`);
  const saved = [];
  if (page && !page.isClosed()) {
    try {
      await page.screenshot({ path: `${stem}.png`, fullPage: true, timeout: 5_000 });
      saved.push(`${stem}.png`);
    } catch (e) {
      saved.push(`(no screenshot: ${e.message})`);
    }
  }
  for (const [label, text] of Object.entries(logs)) {
    await writeFile(`${stem}.${label}.log`, text);
    saved.push(`${stem}.${label}.log`);
  }
  return saved;
}

/** A browser context that skips the splash screen, with its pages' console kept in `logs`. */
export async function openContext(t, { colorScheme = 'light' } = {}) {
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const context = await browser.newContext({ colorScheme, viewport: { width: 1200, height: 800 } });
  await context.addInitScript(() => {
    try {
      window.localStorage.setItem('korvane.nosplash', '1');
    } catch {
      // storage refused: the splash is then clicked away by the test
    }
  });
  const logs = [];
  context.on('page', (p) => {
    p.on('console', (m) => logs.push(`[${p.url()}] [${m.type()}] ${m.text()}`));
    p.on('pageerror', (e) => logs.push(`[${p.url()}] [pageerror] ${e.message}`));
  });
  const page = await context.newPage();
  return { browser, context, page, logs };
}

/**
 * korvane on a fresh home with its main page open, terminal buffers readable
 * (window.__korvaneTerminals). `env` is added to korvane's environment.
 */
export async function startWithPage(t, { env = {} } = {}) {
  const home = await tempHome(t);
  const korvane = await startKorvane({ home, env });
  t.after(() => korvane.stop());
  const { context, page, logs } = await openContext(t);
  await context.addInitScript(() => {
    window.__KORVANE_TEST__ = true;
  });
  await page.goto(korvane.url);
  return { korvane, context, page, logs };
}

/**
 * Saves a host over the bridge (password login unless `fields` say
 * otherwise), fails the test when the backend refuses, and reloads the page
 * so that its lists show the host. Resolves with the saved host.
 */
export async function addHost(page, fields, { reload = true } = {}) {
  const reply = await rawCall(page, 'App.CreateHost', [
    { id: 0, authMethod: 'password', useAgent: false, x11Forwarding: false, sortOrder: 0, createdAt: '', updatedAt: '', ...fields },
  ]);
  if (reply.error !== undefined) throw new Error(`CreateHost: ${JSON.stringify(reply.error)}`);
  if (reload) await page.reload();
  return reply.result;
}

/** The text of a terminal by its tab id, read from the emulator's buffer. */
export function terminalTextOf(page, tabId) {
  return page.evaluate((id) => window.__korvaneTerminals?.text(id) ?? null, tabId);
}

/** The tab ids of the shell views on the page, in document order. */
export function shellTabIds(page) {
  return page.evaluate(() => [...document.querySelectorAll('[data-testid="shell-view"]')].map((e) => e.getAttribute('data-tab-id')));
}

/**
 * One bridge call on a socket of its own, from inside the page (so with the
 * page's session cookie). Resolves with the reply: { result } or { error }.
 */
export function rawCall(page, op, args = []) {
  return page.evaluate(
    ([op, args]) =>
      new Promise((resolve) => {
        const ws = new WebSocket(`${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/bridge`);
        const done = (reply) => {
          clearTimeout(timer);
          try {
            ws.close();
          } catch {
            // already closed
          }
          resolve(reply);
        };
        const timer = setTimeout(() => done({ error: { message: 'no answer within 5 s' } }), 5_000);
        ws.onopen = () => ws.send(JSON.stringify({ id: 1, op, args }));
        ws.onmessage = (event) => {
          const msg = JSON.parse(event.data);
          if (msg.id === 1) done(msg);
        };
        ws.onerror = () => done({ error: { message: 'socket error' } });
      }),
    [op, args],
  );
}

/** Polls `probe` until it returns true (at most `ms`); fails with `what` otherwise. */
export async function eventually(what, probe, ms = WAIT) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    last = await probe();
    if (last === true) return;
    if (Date.now() > end) throw new Error(`${what}: still not so after ${ms} ms (last: ${JSON.stringify(last)})`);
    await sleep(100);
  }
}

/** Runs `body`; on failure keeps a screenshot and the logs, then fails. */
export async function keepingArtifacts(t, name, { page, korvane, logs }, body) {
  try {
    await body();
  } catch (e) {
    const saved = await saveFailureArtifacts(name, {
      page,
      logs: { korvane: korvane().output(), console: logs.join('\n') },
    });
    t.diagnostic(`kept: ${saved.join(', ')}`);
    throw e;
  }
}

/** Xvfb on a free display (it picks one and names it through -displayfd). */
/** Ends a child process: SIGTERM, SIGKILL after `killAfterMs`; resolves once it has exited. */
export async function stopChild(proc, killAfterMs = 5_000) {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  const gone = new Promise((r) => proc.once('exit', r));
  proc.kill('SIGTERM');
  const timer = setTimeout(() => proc.kill('SIGKILL'), killAfterMs);
  await gone;
  clearTimeout(timer);
}

export async function startXvfb(screen = '1600x1000x24') {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => {
    stderr = (stderr + d).slice(-2000);
  });
  const stop = () => stopChild(proc);
  try {
    const display = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('Xvfb named no display within 15 s')), 15_000);
      let text = '';
      proc.stdio[3].on('data', (chunk) => {
        text += chunk.toString();
        if (text.includes('\n')) {
          clearTimeout(timer);
          resolve(`:${text.trim()}`);
        }
      });
      proc.once('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`Xvfb exited (${code}): ${stderr}`));
      });
    });
    return { display, pid: proc.pid, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

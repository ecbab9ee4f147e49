// A private Docker daemon for the browser tests: its own socket, data root,
// exec root, PID file and configuration in a temporary directory, with no
// bridge network, no iptables rules and nothing pulled from a registry. The
// image is made here from the machine's busybox-static (a root file system
// of /bin/busybox and its applet links, packed as a tar and imported), and
// containers run with --network none. Needs root.
//
// The daemon's socket belongs to a group of the caller's choice (mode 0660),
// so a throwaway account of sshd.mjs can reach it through its SSH login.
//
// Stopping ends the daemon by its PID, then every process still running
// from the directory (containerd, the container shims) with its descendants
// (the containers), by PID, and unmounts what is left under the directory.
// Directories left by a test process that died are cleaned up the same way
// by the next start.

import { execFileSync, spawn } from 'node:child_process';
import { closeSync, existsSync, openSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, readFile, symlink, writeFile, copyFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const DOCKERD = '/usr/sbin/dockerd';
const DOCKER = existsSync('/usr/bin/docker') ? '/usr/bin/docker' : 'docker';
const BUSYBOX = '/bin/busybox';
// <prefix><pid of the test process>-XXXXXX: what a dead process left is told apart by its PID.
const DIR_PREFIX = 'korvane-e2e-dockerd-';

/** The image every daemon of this module has: busybox-static, imported, never pulled. */
export const IMAGE = 'korvane-busybox:e2e';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Whether this machine can run the private daemon at all. */
export function dockerdAvailable() {
  return process.getuid?.() === 0 && existsSync(DOCKERD) && existsSync(BUSYBOX);
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
}

/** Every live process: pid → { ppid, cmdline }. */
function processTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // "pid (comm) state ppid ..." — comm may hold spaces and parentheses.
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const cmdline = readFileSync(`/proc/${name}/cmdline`, 'utf8');
      table.set(Number(name), { ppid, cmdline });
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

/** The processes whose command line mentions `dir`, with all their descendants. */
function processesOf(dir) {
  const table = processTable();
  const found = new Set();
  for (const [pid, { cmdline }] of table) {
    if (pid !== process.pid && cmdline.includes(dir)) found.add(pid);
  }
  // Descendants: repeat until no process is added (a tree is shallow).
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, { ppid }] of table) {
      if (!found.has(pid) && found.has(ppid)) {
        found.add(pid);
        grew = true;
      }
    }
  }
  return [...found];
}

/** SIGKILL to every process of `dir`, until none is left (at most 10 s). */
async function killProcessesOf(dir) {
  const end = Date.now() + 10_000;
  for (;;) {
    const pids = processesOf(dir);
    if (pids.length === 0 || Date.now() > end) return pids;
    for (const pid of pids) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    await sleep(100);
  }
}

/** Detaches every mount under `dir`, deepest first. */
function unmountUnder(dir) {
  const prefix = `${dir}/`;
  const points = readFileSync('/proc/self/mountinfo', 'utf8')
    .split('\n')
    .map((line) => line.split(' ')[4])
    .filter((point) => point && point.startsWith(prefix))
    .sort((a, b) => b.length - a.length);
  for (const point of points) {
    try {
      execFileSync('umount', ['-l', point], { stdio: 'ignore', timeout: 10_000 });
    } catch {
      // already gone
    }
  }
}

async function removeDir(dir) {
  await killProcessesOf(dir);
  unmountUnder(dir);
  rmSync(dir, { recursive: true, force: true });
}

/** Ends what dead test processes left running and removes their directories. */
export async function removeStale() {
  for (const name of readdirSync(tmpdir())) {
    const m = name.match(new RegExp(`^${DIR_PREFIX}(\\d+)-`));
    if (!m) continue;
    const owner = Number(m[1]);
    if (owner === process.pid || alive(owner)) continue;
    await removeDir(join(tmpdir(), name));
  }
}

// Daemons still running when the test process goes away are killed with it
// (their containerd and shims are ended by the next start's removeStale).
const live = new Set();
process.on('exit', () => {
  for (const proc of live) proc.kill('SIGKILL');
});

/**
 * Starts the daemon and waits (at most 60 s) until it answers, then imports
 * IMAGE. `socketGroup`: the group of the socket (a throwaway account's own
 * group gives that account access).
 *
 * Returns { dir, socketPath, docker(args), run(name, script), stateOf(name), log(), stop() }.
 */
export async function startDockerd({ socketGroup = 'root' } = {}) {
  await removeStale();
  const dir = await mkdtemp(join(tmpdir(), `${DIR_PREFIX}${process.pid}-`));
  const socketPath = join(dir, 'sock', 'docker.sock');
  const logPath = join(dir, 'dockerd.log');
  const env = { ...process.env, DOCKER_HOST: `unix://${socketPath}`, DOCKER_CONFIG: join(dir, 'cli') };
  for (const name of ['DOCKER_CONTEXT', 'DOCKER_TLS_VERIFY', 'DOCKER_CERT_PATH']) delete env[name];

  let proc = null;
  let exited = null;

  const log = () => readFile(logPath, 'utf8').catch(() => '');

  /** The docker command line against this daemon; resolves with { code, out } (out: stdout and stderr). Killed after `timeoutMs`. */
  const docker = (args, timeoutMs = 60_000) =>
    new Promise((resolve) => {
      const child = spawn(DOCKER, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
      let out = '';
      child.stdout.on('data', (d) => (out += d));
      child.stderr.on('data', (d) => (out += d));
      const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
      child.once('error', (e) => {
        clearTimeout(timer);
        resolve({ code: -1, out: e.message });
      });
      child.once('close', (code) => {
        clearTimeout(timer);
        resolve({ code: code ?? -1, out });
      });
    });

  const mustDocker = async (args, timeoutMs) => {
    const r = await docker(args, timeoutMs);
    if (r.code !== 0) throw new Error(`docker ${args.join(' ')}: ${r.out.trim()}`);
    return r.out.trim();
  };

  let stopped = false;
  const stop = async () => {
    if (stopped) return;
    stopped = true;
    // dockerd stops its containers and its containerd on SIGTERM.
    if (proc && exited === null) {
      const gone = new Promise((r) => proc.once('exit', r));
      proc.kill('SIGTERM');
      const timer = setTimeout(() => proc.kill('SIGKILL'), 20_000);
      await gone;
      clearTimeout(timer);
    }
    await removeDir(dir);
  };

  try {
    for (const sub of ['sock', 'data', 'exec', 'cli']) await mkdir(join(dir, sub), { recursive: true });
    // Everyone may pass through to the socket; its own mode and group decide the rest.
    await chmod(dir, 0o711);
    await chmod(join(dir, 'sock'), 0o755);
    await writeFile(join(dir, 'daemon.json'), '{}\n');

    const logFd = openSync(logPath, 'a');
    const daemonEnv = { ...process.env };
    for (const name of ['DOCKER_HOST', 'DOCKER_CONFIG', 'DOCKER_CONTEXT']) delete daemonEnv[name];
    // setpriv execs dockerd (same PID) with a parent-death signal: a test
    // process that dies takes the daemon with it.
    proc = spawn(
      'setpriv',
      [
        '--pdeathsig',
        'KILL',
        '--',
        DOCKERD,
        '-H',
        `unix://${socketPath}`,
        '--data-root',
        join(dir, 'data'),
        '--exec-root',
        join(dir, 'exec'),
        '--pidfile',
        join(dir, 'docker.pid'),
        '--config-file',
        join(dir, 'daemon.json'),
        '--bridge=none',
        '--iptables=false',
        '--ip-masq=false',
        '--userland-proxy=false',
        '-G',
        socketGroup,
      ],
      { env: daemonEnv, stdio: ['ignore', logFd, logFd] },
    );
    closeSync(logFd);
    live.add(proc);
    proc.once('exit', (code, signal) => {
      live.delete(proc);
      exited = { code, signal };
    });

    const end = Date.now() + 60_000;
    for (;;) {
      if (exited) throw new Error(`dockerd exited (${JSON.stringify(exited)})`);
      if (existsSync(socketPath) && (await docker(['version', '--format', '{{.Server.Version}}'], 10_000)).code === 0) break;
      if (Date.now() > end) throw new Error('dockerd did not answer within 60 s');
      await sleep(200);
    }

    // The image: /bin/busybox and a link per applet, imported from a tar.
    const rootfs = join(dir, 'image', 'rootfs');
    await mkdir(join(rootfs, 'bin'), { recursive: true });
    await mkdir(join(rootfs, 'tmp'), { recursive: true });
    await copyFile(BUSYBOX, join(rootfs, 'bin', 'busybox'));
    const applets = execFileSync(BUSYBOX, ['--list'], { encoding: 'utf8', timeout: 10_000 }).split('\n');
    for (const applet of applets) {
      if (applet === '' || applet === 'busybox' || applet.includes('/')) continue;
      await symlink('busybox', join(rootfs, 'bin', applet)).catch(() => undefined);
    }
    const tar = join(dir, 'image', 'rootfs.tar');
    execFileSync('tar', ['-C', rootfs, '-cf', tar, '.'], { stdio: 'ignore', timeout: 60_000 });
    await mustDocker(['import', tar, IMAGE]);
  } catch (e) {
    const tail = (await log()).slice(-2000);
    await stop();
    throw new Error(`${e.message}\n--- dockerd log ---\n${tail}`);
  }

  return {
    dir,
    socketPath,
    docker,
    /**
     * Starts a container of IMAGE named `name` running `script` with /bin/sh,
     * no network, stopping within a second of a stop request. Resolves with
     * its full ID.
     */
    async run(name, script) {
      const out = await mustDocker(['run', '-d', '--network', 'none', '--stop-timeout', '1', '--name', name, IMAGE, '/bin/sh', '-c', script]);
      return out.split('\n').pop().trim(); // the ID comes last, after any warning
    },
    /** The container's state as the daemon reports it ("running", ...), or "" when there is none. */
    async stateOf(name) {
      const r = await docker(['inspect', '--format', '{{.State.Status}}', name], 20_000);
      return r.code === 0 ? r.out.trim() : '';
    },
    log,
    stop,
  };
}

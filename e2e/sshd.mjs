// Real peers for the browser tests: OpenSSH's sshd on 127.0.0.1 with
// throwaway host keys and its own config, a throwaway local account with a
// password (made and removed as root), and a small TCP relay that can cut
// every link it carries (a dropped network, for reconnect tests).
//
// Everything lives in a temporary directory and is ended by its own PID.

import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const SSHD = '/usr/sbin/sshd';
const ACCOUNTS_LOCK = '/tmp/korvane-test-accounts.lock';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A free TCP port on 127.0.0.1 (bound and released). */
export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

/** Resolves once 127.0.0.1:port accepts a connection, or rejects after `ms`. */
async function waitForListener(port, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1');
      s.once('connect', () => {
        s.destroy();
        resolve(true);
      });
      s.once('error', () => resolve(false));
    });
    if (ok) return;
    if (Date.now() > end) throw new Error(`nothing listens on 127.0.0.1:${port} after ${ms} ms`);
    await sleep(50);
  }
}

function fingerprintOf(pubPath) {
  // "256 SHA256:abc… comment (ED25519)"
  return execFileSync('ssh-keygen', ['-lf', pubPath], { encoding: 'utf8' }).split(' ')[1];
}

/**
 * Starts sshd on a free loopback port. Options: `extraLines` (written first:
 * sshd keeps the first value it reads), `maxSessions` (default 10).
 * Returns { host, port, fingerprint, dir, restart({ newHostKey, port }), log(), stop() }.
 */
export async function startSshd({ extraLines = [], maxSessions = 10 } = {}) {
  const dir = await mkdtemp(join(tmpdir(), 'korvane-e2e-sshd-'));
  await mkdir('/run/sshd', { recursive: true, mode: 0o755 });
  const keyPath = join(dir, 'host_ed25519');
  const makeKey = async () => {
    await rm(keyPath, { force: true });
    await rm(`${keyPath}.pub`, { force: true });
    execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'korvane-e2e', '-f', keyPath]);
  };
  await makeKey();

  let proc = null;
  let port = 0;
  let run = 0;
  const state = { fingerprint: fingerprintOf(`${keyPath}.pub`) };

  const start = async (wantedPort) => {
    port = wantedPort || (await freePort());
    const logPath = join(dir, `sshd-${++run}.log`);
    const config = [
      ...extraLines,
      `ListenAddress 127.0.0.1:${port}`,
      'AddressFamily inet',
      `HostKey ${keyPath}`,
      `PidFile ${join(dir, 'sshd.pid')}`,
      'UsePAM no',
      'PermitRootLogin no',
      `MaxSessions ${maxSessions}`,
      'MaxStartups 100',
      'PasswordAuthentication yes',
      'KbdInteractiveAuthentication no',
      'PubkeyAuthentication yes',
      'StrictModes no',
      'PrintMotd no',
      'PrintLastLog no',
      'UseDNS no',
      'AcceptEnv COLORTERM LANG LC_*',
      'Subsystem sftp internal-sftp',
      'LogLevel VERBOSE',
      '',
    ].join('\n');
    await writeFile(join(dir, 'sshd_config'), config);
    proc = spawn(SSHD, ['-D', '-e', '-f', join(dir, 'sshd_config'), '-E', logPath], { stdio: 'ignore' });
    state.logPath = logPath;
    await waitForListener(port, 10_000);
  };

  const stop = async () => {
    if (!proc || proc.exitCode !== null) return;
    const p = proc;
    await new Promise((resolve) => {
      const timer = setTimeout(() => p.kill('SIGKILL'), 5_000);
      p.once('exit', () => {
        clearTimeout(timer);
        resolve();
      });
      p.kill('SIGTERM');
    });
  };

  await start(0);
  return {
    host: '127.0.0.1',
    get port() {
      return port;
    },
    get fingerprint() {
      return state.fingerprint;
    },
    dir,
    /** Restarts on the same port (or `port`), with a new host key when asked. */
    async restart({ newHostKey = false, port: wanted } = {}) {
      await stop();
      if (newHostKey) {
        await makeKey();
        state.fingerprint = fingerprintOf(`${keyPath}.pub`);
      }
      await start(wanted ?? port);
    },
    log: () => (state.logPath && existsSync(state.logPath) ? readFile(state.logPath, 'utf8') : Promise.resolve('')),
    async stop() {
      await stop();
      await rm(dir, { recursive: true, force: true });
    },
  };
}

function underAccountsLock(cmd, args, input) {
  // useradd and friends fail rather than wait while another holds /etc/passwd;
  // the lock file is shared with the C++ fixtures.
  return execFileSync('flock', ['-w', '60', ACCOUNTS_LOCK, cmd, ...args], { input, encoding: 'utf8', stdio: ['pipe', 'pipe', 'pipe'] });
}

/**
 * A throwaway local account with a random password and /bin/sh, for logins
 * through the test sshd. Needs root. Returns { name, password, home, remove() }.
 */
export async function createAccount({ shell = '/bin/sh' } = {}) {
  const name = `kvte2e${process.pid}x${randomBytes(2).toString('hex')}`;
  const base = await mkdtemp(join(tmpdir(), 'korvane-e2e-home-'));
  await chmod(base, 0o755); // the account must reach its home
  const home = join(base, name);
  underAccountsLock('useradd', ['--no-create-home', '--home-dir', home, '--shell', shell, '--user-group', '--no-log-init', name]);
  const password = randomBytes(12).toString('base64url');
  try {
    await mkdir(home, { mode: 0o755 });
    execFileSync('chown', [`${name}:${name}`, home]);
    underAccountsLock('chpasswd', [], `${name}:${password}\n`);
  } catch (e) {
    underAccountsLock('userdel', [name]);
    throw e;
  }
  return {
    name,
    password,
    home,
    async remove() {
      try {
        execFileSync('pkill', ['-KILL', '-u', name], { stdio: 'ignore' });
      } catch {
        // no processes left: fine
      }
      try {
        underAccountsLock('userdel', [name]);
      } catch (e) {
        console.warn(`userdel ${name}: ${e.message}`);
      }
      await rm(base, { recursive: true, force: true });
    },
  };
}

/**
 * A TCP relay from a loopback port to 127.0.0.1:targetPort. cut() drops every
 * link it carries (both ends see the connection end), as a network that goes
 * away would; new connections are relayed again afterwards.
 */
export async function startRelay(targetPort) {
  const links = new Set();
  let accepted = 0;
  const server = net.createServer((client) => {
    accepted++;
    const upstream = net.connect(targetPort, '127.0.0.1');
    const link = { client, upstream };
    links.add(link);
    const end = () => {
      links.delete(link);
      client.destroy();
      upstream.destroy();
    };
    client.on('error', end).on('close', end);
    upstream.on('error', end).on('close', end);
    client.pipe(upstream);
    upstream.pipe(client);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    accepted: () => accepted,
    links: () => links.size,
    cut() {
      for (const { client, upstream } of [...links]) {
        client.destroy();
        upstream.destroy();
      }
      links.clear();
    },
    stop: () =>
      new Promise((resolve) => {
        for (const { client, upstream } of links) {
          client.destroy();
          upstream.destroy();
        }
        server.close(() => resolve());
      }),
  };
}

// What the stream benchmarks share: the remote data (a file of base64 lines
// cat'ed in a shell), a watch on how far the remote cat has read, and a
// bounded wait.

import { randomBytes } from 'node:crypto';
import { readFileSync, readdirSync, readlinkSync, statSync } from 'node:fs';
import { chown, open } from 'node:fs/promises';
import { sleep } from '../e2e/harness.mjs';
import { createAccount, startSshd } from '../e2e/sshd.mjs';

export const MiB = 1 << 20;
export const BLOCK_BYTES = 16 * MiB;
export const LINE_CHARS = 62; // + CR LF: 64 bytes a line, 262144 lines a block

/** Waits until `probe` returns true, checking every `every` ms; throws after `ms`. */
export async function until(what, probe, ms = 20_000, every = 100) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    last = await probe();
    if (last === true) return;
    if (Date.now() > end) throw new Error(`${what}: not so after ${ms} ms (last: ${JSON.stringify(last)?.slice(-300)})`);
    await sleep(every);
  }
}

// ---- the remote cat, watched from /proc (no cost to what is measured) -----------

/** Samples (every 50 ms) how far `cat` has read `file` (processes of `uid`); reports the longest pause. */
export function watchCat(uid, file) {
  let pid = null;
  let fd = null;
  let seen = false;
  let lastPos = -1;
  let lastMove = 0;
  let longest = 0;
  let samples = 0;
  const find = () => {
    for (const name of readdirSync('/proc')) {
      if (!/^\d+$/.test(name)) continue;
      try {
        if (statSync(`/proc/${name}`).uid !== uid) continue;
        if (readFileSync(`/proc/${name}/comm`, 'utf8').trim() !== 'cat') continue;
        for (const f of readdirSync(`/proc/${name}/fd`)) {
          if (readlinkSync(`/proc/${name}/fd/${f}`) === file) {
            pid = name;
            fd = f;
            seen = true;
            return;
          }
        }
      } catch {
        // the process ended while we looked
      }
    }
  };
  const timer = setInterval(() => {
    try {
      if (pid === null && !seen) find();
      if (pid === null) return;
      const pos = Number(/pos:\s*(\d+)/.exec(readFileSync(`/proc/${pid}/fdinfo/${fd}`, 'utf8'))?.[1] ?? -1);
      const now = performance.now();
      samples++;
      if (pos !== lastPos) {
        if (lastPos >= 0) longest = Math.max(longest, now - lastMove);
        lastPos = pos;
        lastMove = now;
      }
    } catch {
      pid = null; // cat has finished
    }
  }, 50);
  return {
    seen: () => seen,
    position: () => Math.max(0, lastPos),
    stop() {
      clearInterval(timer);
      return { longestPauseMs: Math.round(longest), samples };
    },
  };
}

// ---- the remote data -------------------------------------------------------------

/** One block of base64 text lines (CR LF), exactly BLOCK_BYTES long. */
export function makeBlock() {
  const lines = BLOCK_BYTES / (LINE_CHARS + 2);
  const text = randomBytes((lines * LINE_CHARS * 3) / 4).toString('base64');
  const out = Buffer.allocUnsafe(BLOCK_BYTES);
  for (let i = 0; i < lines; i++) {
    out.write(text.slice(i * LINE_CHARS, (i + 1) * LINE_CHARS), i * (LINE_CHARS + 2), 'latin1');
    out[i * (LINE_CHARS + 2) + LINE_CHARS] = 13;
    out[i * (LINE_CHARS + 2) + LINE_CHARS + 1] = 10;
  }
  return out;
}

export async function writeStreamFile(path, block, copies, owner) {
  const fh = await open(path, 'w', 0o644);
  try {
    for (let i = 0; i < copies; i++) await fh.write(block);
  } finally {
    await fh.close();
  }
  await chown(path, owner, owner);
}

/**
 * Clean-ups for a benchmark run: functions pushed onto `cleanups` run in
 * reverse order by `finish()`, or on SIGINT/SIGTERM (then the process exits
 * with 130). A failing one is reported through `progress` and the rest still run.
 */
export function cleanupStack(progress) {
  const cleanups = [];
  const run = async () => {
    for (const fn of cleanups.splice(0).reverse()) {
      try {
        await fn();
      } catch (e) {
        progress(`clean-up: ${e.message}`);
      }
    }
  };
  const onSignal = (sig) => {
    progress(`${sig}: cleaning up`);
    run().finally(() => process.exit(130));
  };
  process.once('SIGINT', onSignal);
  process.once('SIGTERM', onSignal);
  return {
    cleanups,
    async finish() {
      process.off('SIGINT', onSignal);
      process.off('SIGTERM', onSignal);
      await run();
    },
  };
}

/**
 * A private sshd on loopback and a throwaway account, both ended by the
 * clean-ups. Resolves with { sshd, account, uid } (uid: the account's).
 */
export async function privateSshd(cleanups, progress) {
  progress('private sshd and a throwaway account');
  const sshd = await startSshd();
  cleanups.push(() => sshd.stop());
  const account = await createAccount();
  cleanups.push(() => account.remove());
  return { sshd, account, uid: statSync(account.home).uid };
}

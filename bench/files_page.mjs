#!/usr/bin/env node
// How the file browser feels with big inputs, in the real korvane (browser
// mode) and its page in headless Chromium, against a private sshd:
//
//   open 5 MB   a 5 MB text file (text limit raised to 8 MiB; the default is
//               512 KiB) double-clicked in the tree, until the editor shows
//               its first line; beside it OpenSSH's `sftp` fetching the same
//               file to /dev/null (the transfer alone, no drawing)
//   list 10k    a directory of 10 000 files expanded in the tree, until its
//               first row is drawn; beside it `sftp` listing it (`ls -1`)
//   scroll 10k  the expanded tree scrolled from top to bottom in 200 steps,
//               one per animation frame: the frame intervals (p50, p95, max)
//               and the rows in the page (virtualised: a few dozen)
//
// Each timing is the median of --runs runs (default 5). Numbers only:
// nothing passes or fails. Needs root (a throwaway account), the release
// build and the end-to-end tests' npm packages (Playwright drives the page;
// it is fine here, the figures are not WebSocket throughput).
//
// Usage: node bench/files_page.mjs [--runs N]
// The table goes to stdout and build/bench/files_page.txt.

import { execFileSync, spawnSync } from 'node:child_process';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { chromium } from '../e2e/node_modules/playwright-core/index.mjs';
import { CHROMIUM_FLAGS, chromiumBin, rawCall, repoRoot, startKorvane } from '../e2e/harness.mjs';
import { createAccount, startSshd } from '../e2e/sshd.mjs';

const args = process.argv.slice(2);
const RUNS = Number(args[args.indexOf('--runs') + 1]) || 5;
const log = (m) => process.stderr.write(`${m}\n`);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];

const cleanups = [];
async function main() {
  const sshd = await startSshd();
  cleanups.push(() => sshd.stop());
  const account = await createAccount({ shell: '/bin/bash' });
  cleanups.push(() => account.remove());
  const big = join(account.home, 'big');
  const many = join(account.home, 'many');
  await mkdir(big);
  await mkdir(many);
  const line = 'The quick brown fox jumps over the lazy dog 0123456789 abcdefghij\n';
  await writeFile(join(big, 'five.txt'), line.repeat(Math.ceil((5 * 1024 * 1024) / line.length)));
  for (let i = 0; i < 10_000; i++) await writeFile(join(many, `file-${String(i).padStart(5, '0')}.txt`), '');
  execFileSync('chown', ['-R', `${account.name}:${account.name}`, big, many]);

  const home = await mkdtemp(join(tmpdir(), 'korvane-bench-home-'));
  cleanups.push(() => rm(home, { recursive: true, force: true }));
  const korvane = await startKorvane({ home });
  cleanups.push(() => korvane.stop());
  const browser = await chromium.launch({ executablePath: chromiumBin(), args: [...CHROMIUM_FLAGS] });
  cleanups.push(() => browser.close());
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.addInitScript(() => localStorage.setItem('korvane.nosplash', '1'));
  const page = await context.newPage();
  await page.goto(korvane.url);
  const call = (op, a) => rawCall(page, op, a);
  // The text limit is 512 KiB by default: raised as a user opening big files would.
  await call('App.SetSetting', ['sftp_max_text_kb', '8192']);
  await call('App.AcceptHostKey', ['127.0.0.1', sshd.port, sshd.fingerprint]);
  await call('App.CreateHost', [{ id: 0, name: 'lab', hostName: '127.0.0.1', port: sshd.port, username: account.name, authMethod: 'password', useAgent: false, x11Forwarding: false, sortOrder: 0, createdAt: '', updatedAt: '' }]);
  await page.reload();
  await page.getByTestId('sidebar-host').filter({ hasText: 'lab' }).click();
  await page.getByTestId('overview-connect').click();
  await page.locator('input[type=password]').first().fill(account.password);
  await page.locator('input[type=password]').first().press('Enter');
  await page.locator('[data-testid="shell-view"]').waitFor();
  await page.getByTestId('pane-tab').filter({ hasText: 'Overview' }).click();
  await page.getByTestId('overview-badge-files').click({ timeout: 30_000 });
  const row = (p) => page.locator(`[data-testid="sftp-row"][data-path="${p}"]`);
  await row(big).waitFor();

  // The reference: OpenSSH's sftp as the same account, with a key of its own.
  const keyDir = await mkdtemp(join(tmpdir(), 'korvane-bench-key-'));
  cleanups.push(() => rm(keyDir, { recursive: true, force: true }));
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', join(keyDir, 'id')]);
  execFileSync('install', ['-d', '-m', '700', '-o', account.name, '-g', account.name, join(account.home, '.ssh')]);
  execFileSync('install', ['-m', '600', '-o', account.name, '-g', account.name, join(keyDir, 'id.pub'), join(account.home, '.ssh/authorized_keys')]);
  const sftpRun = (batch) => {
    const t0 = performance.now();
    const r = spawnSync('sftp', ['-q', '-b', '-', '-i', join(keyDir, 'id'), '-P', String(sshd.port), '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null', '-o', 'BatchMode=yes', `${account.name}@127.0.0.1`], { input: batch, encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`sftp: ${r.stderr}`);
    return performance.now() - t0;
  };

  const open = [];
  const list = [];
  for (let run = 0; run < RUNS; run++) {
    log(`run ${run + 1}/${RUNS}`);
    // Open the 5 MB file (a fresh read each time: reload its viewer).
    await row(big).click();
    const file = join(big, 'five.txt');
    await row(file).waitFor();
    const t0 = performance.now();
    await row(file).dblclick();
    await page.locator(`[data-testid="file-viewer"][data-path="${file}"] .cm-content .cm-line`).first().waitFor({ timeout: 60_000 });
    open.push(performance.now() - t0);
    await page.locator(`[data-testid="sftp-strip-item"][data-path="${file}"] [data-testid="sftp-strip-close"]`).click();
    await row(big).click(); // collapse again

    // Expand the 10 000-entry directory: the first run lists it afresh, the
    // others show the tree's own listing again.
    const t1 = performance.now();
    await row(many).click();
    await row(join(many, 'file-00000.txt')).waitFor({ timeout: 60_000 });
    list.push(performance.now() - t1);
    if (run < RUNS - 1) await row(many).click();
  }

  // Scroll the expanded tree top to bottom, one step per frame.
  const scroll = await page.evaluate(async () => {
    const tree = document.querySelector('[data-testid="sftp-tree"]');
    const box = tree.scrollHeight > tree.clientHeight ? tree : tree.querySelector('*') ?? tree;
    const frames = [];
    let last = performance.now();
    for (let i = 1; i <= 200; i++) {
      box.scrollTop = ((box.scrollHeight - box.clientHeight) * i) / 200;
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      frames.push(now - last);
      last = now;
    }
    return { frames, rows: document.querySelectorAll('[data-testid="sftp-row"]').length };
  });

  const refs = {
    open: median(Array.from({ length: RUNS }, () => sftpRun(`get ${join(big, 'five.txt')} /dev/null\n`))),
    list: median(Array.from({ length: RUNS }, () => sftpRun(`ls -1 ${many}\n`))),
  };
  const ms = (v) => `${v.toFixed(0)} ms`;
  const ratio = (a, b) => `${(a / b).toFixed(2)}×`;
  const lines = [
    `files_page  ${new Date().toISOString()}  runs=${RUNS}`,
    `open 5 MB    page ${ms(median(open))} (first ${ms(open[0])})   sftp get ${ms(refs.open)}   ratio ${ratio(median(open), refs.open)}`,
    `list 10k     page first (fresh listing) ${ms(list[0])}, again ${ms(median(list.slice(1).length ? list.slice(1) : list))}   sftp ls -1 ${ms(refs.list)}   ratio ${ratio(list[0], refs.list)}`,
    `scroll 10k   frame p50 ${pct(scroll.frames, 50).toFixed(1)} ms  p95 ${pct(scroll.frames, 95).toFixed(1)} ms  max ${Math.max(...scroll.frames).toFixed(1)} ms  rows in page ${scroll.rows}`,
  ];
  const text = `${lines.join('\n')}\n`;
  process.stdout.write(text);
  await mkdir(join(repoRoot, 'build/bench'), { recursive: true });
  await writeFile(join(repoRoot, 'build/bench/files_page.txt'), text);
}

main()
  .catch((e) => {
    console.error(e);
    process.exitCode = 1;
  })
  .finally(async () => {
    for (const c of cleanups.reverse()) await Promise.resolve(c()).catch(() => undefined);
  });

// Files in the real desktop window (GTK + WebKitGTK on a private Xvfb),
// against the real sshd: a file dragged from another program onto the
// terminal lands in the shell's working directory, and a remote file opened
// from a path the shell printed is edited and saved with Ctrl+S.
//
// The host is saved with autoConnect and the application key (installed in
// the account's authorized_keys), so the window connects by itself; the
// account's bash reports its directory (OSC 7) at every prompt.

import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { mkdir, mkdtemp, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { screenshot, startDesktop, windowsTitled, x } from './desktop.mjs';
import { addHost, eventually, openContext, rawCall, repoRoot, sleep, startKorvane, startXvfb, tempHome } from './harness.mjs';
import { createAccount, startSshd } from './sshd.mjs';

const dragsrc = process.env.KORVANE_DRAGSRC || join(repoRoot, 'build/tools/dragsrc');
const isRoot = process.getuid?.() === 0;
const haveTools = ['Xvfb', 'xdotool', 'import'].every((tool) => spawnSync('which', [tool]).status === 0);
const skip = (!isRoot && 'needs root for the throwaway account') || (!haveTools && 'needs Xvfb, xdotool and ImageMagick');

test('desktop: a file dropped on the terminal lands in the shell directory; a file opened from the terminal is saved with Ctrl+S', { skip, timeout: 240_000 }, async (t) => {
  const sshd = await startSshd();
  t.after(() => sshd.stop());
  const account = await createAccount({ shell: '/bin/bash' });
  t.after(() => account.remove());
  const home = await tempHome(t);

  // The host, saved through a browser-mode run on the same HOME: key login
  // with the application key, connected at start.
  const keyPath = join(home, '.config', 'korvane', 'korvane-ed25519');
  {
    const korvane = await startKorvane({ home });
    const { page } = await openContext(t);
    await page.goto(korvane.url);
    await rawCall(page, 'App.AcceptHostKey', ['127.0.0.1', sshd.port, sshd.fingerprint]);
    await addHost(page, { name: 'lab', hostName: '127.0.0.1', port: sshd.port, username: account.name, authMethod: 'key', keyPath, autoConnect: true }, { reload: false });
    await page.close();
    await korvane.stop();
  }
  execFileSync('install', ['-d', '-m', '700', '-o', account.name, '-g', account.name, join(account.home, '.ssh')]);
  execFileSync('install', ['-m', '600', '-o', account.name, '-g', account.name, `${keyPath}.pub`, join(account.home, '.ssh/authorized_keys')]);
  await writeFile(join(account.home, '.profile'), '[ -f "$HOME/.bashrc" ] && . "$HOME/.bashrc"\n');
  await writeFile(join(account.home, '.bashrc'), "PS1='$ '\nPROMPT_COMMAND='printf \"\\033]7;file://%s%s\\033\\\\\\\\\" \"$HOSTNAME\" \"$PWD\"'\n");
  const notes = join(account.home, 'notes.txt');
  await writeFile(notes, 'first line\n');
  execFileSync('chown', ['-R', `${account.name}:${account.name}`, account.home]);

  const xvfb = await startXvfb();
  t.after(() => xvfb.stop());
  const app = startDesktop(home, xvfb.display);
  t.after(() => {
    if (app.proc.exitCode === null) app.proc.kill('SIGKILL');
  });
  try {
    await app.waitFor(/\[bridge\] a window connected/, 60_000);
    let main = null;
    for (let i = 0; i < 50 && !main; i++) {
      main = windowsTitled(xvfb.display, 'Veyra Terminal').at(-1) ?? null;
      if (!main) await sleep(200);
    }
    assert.ok(main, 'no main window');
    x(xvfb.display, 'xdotool', ['windowsize', main, '1400', '900', 'windowmove', main, '0', '0']);
    // The splash away; the host connects by itself.
    await sleep(2_000);
    x(xvfb.display, 'xdotool', ['mousemove', '700', '450', 'click', '1']);
    await eventually('the key login', async () => /Accepted publickey/.test(await sshd.log()), 30_000);
    await sleep(2_000); // the prompt, and the directory it reports

    // A local file dragged from another program onto the middle of the window: the terminal.
    const local = await mkdtemp(join(tmpdir(), 'korvane-e2e-drop-'));
    t.after(() => execFileSync('rm', ['-rf', local]));
    await writeFile(join(local, 'dropped.txt'), 'from the desktop\n');
    const source = spawn(dragsrc, [`file://${join(local, 'dropped.txt')}`], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: 'ignore' });
    t.after(() => source.kill('SIGKILL'));
    let sources = [];
    for (let i = 0; i < 50 && sources.length === 0; i++) {
      sources = windowsTitled(xvfb.display, 'dragsrc');
      if (sources.length === 0) await sleep(200);
    }
    assert.ok(sources.length >= 1, 'the drag source window did not appear');
    const [sx, sy] = x(xvfb.display, 'xdotool', ['getwindowgeometry', '--shell', sources[0]])
      .out.split('\n')
      .filter((l) => /^[XY]=/.test(l))
      .map((l) => Number(l.split('=')[1]));
    x(xvfb.display, 'xdotool', ['mousemove', String((sx ?? 1450) + 20), String((sy ?? 150) + 20)]);
    await sleep(300);
    x(xvfb.display, 'xdotool', ['mousedown', '1']);
    for (const px of [1300, 1100, 900, 800, 700]) {
      x(xvfb.display, 'xdotool', ['mousemove', String(px), '500']);
      await sleep(100);
    }
    await sleep(500);
    x(xvfb.display, 'xdotool', ['mouseup', '1']);
    await app.waitFor(/\[shell\] 1 file\(s\) dropped on the main window/, 10_000);
    source.kill('SIGTERM');
    await sleep(1_500);
    await screenshot(xvfb.display, 'desktop-drop-confirm');
    x(xvfb.display, 'xdotool', ['key', '--clearmodifiers', 'Return']);
    await eventually('the file in the shell directory', () => existsSync(join(account.home, 'dropped.txt')) && readFileSync(join(account.home, 'dropped.txt'), 'utf8') === 'from the desktop\n', 20_000);

    // A path the shell prints, over and over, so that a Ctrl+click anywhere
    // on the left of the terminal hits one: it opens in the editor at line 1.
    x(xvfb.display, 'xdotool', ['mousemove', '700', '500', 'click', '1']);
    x(xvfb.display, 'xdotool', ['type', '--delay', '40', 'clear; yes ./notes.txt:1 | head -80\n']);
    await sleep(4_000);
    x(xvfb.display, 'xdotool', ['mousemove', '280', '502']);
    await sleep(800);
    x(xvfb.display, 'xdotool', ['keydown', 'ctrl']);
    x(xvfb.display, 'xdotool', ['mousemove', '284', '503']);
    await sleep(800);
    await screenshot(xvfb.display, 'desktop-link-hover');
    x(xvfb.display, 'xdotool', ['click', '1']);
    x(xvfb.display, 'xdotool', ['keyup', 'ctrl']);
    await sleep(4_000);
    await screenshot(xvfb.display, 'desktop-editor-open');
    // Edit, at the right end of the editor's bar (the window is 1400 px wide).
    x(xvfb.display, 'xdotool', ['mousemove', '1368', '130', 'click', '1']);
    await sleep(800);
    await screenshot(xvfb.display, 'desktop-editor-editing');
    x(xvfb.display, 'xdotool', ['key', '--clearmodifiers', 'ctrl+End']);
    x(xvfb.display, 'xdotool', ['type', '--delay', '20', 'saved from the desktop']);
    await sleep(300);
    x(xvfb.display, 'xdotool', ['key', '--clearmodifiers', 'ctrl+s']);
    await eventually('saved on the host', () => readFileSync(notes, 'utf8').includes('saved from the desktop') || readFileSync(notes, 'utf8'), 20_000);

    // A folder dragged onto the file tree (now on screen, left of the
    // editor): planned, confirmed, a question about the file already there
    // (the answer with the focus, Skip, keeps it), and the rest arrive whole.
    const folder = join(local, 'batch');
    await mkdir(join(folder, 'deep'), { recursive: true });
    const payload = { 'a.bin': Buffer.alloc(2 * 1024 * 1024 + 5, 3), 'b.txt': Buffer.from('new b'), 'deep/c.txt': Buffer.from('c') };
    for (const [name, bytes] of Object.entries(payload)) await writeFile(join(folder, name), bytes);
    await mkdir(join(account.home, 'batch'));
    await writeFile(join(account.home, 'batch', 'b.txt'), 'old b');
    execFileSync('chown', ['-R', `${account.name}:${account.name}`, join(account.home, 'batch')]);
    const folderSource = spawn(dragsrc, [`file://${folder}`], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: 'ignore' });
    t.after(() => folderSource.kill('SIGKILL'));
    let folderSources = [];
    for (let i = 0; i < 50 && folderSources.length === 0; i++) {
      folderSources = windowsTitled(xvfb.display, 'dragsrc');
      if (folderSources.length === 0) await sleep(200);
    }
    assert.ok(folderSources.length >= 1, 'the drag source window did not appear');
    const [fx, fy] = x(xvfb.display, 'xdotool', ['getwindowgeometry', '--shell', folderSources[0]])
      .out.split('\n')
      .filter((l) => /^[XY]=/.test(l))
      .map((l) => Number(l.split('=')[1]));
    x(xvfb.display, 'xdotool', ['mousemove', String((fx ?? 1450) + 20), String((fy ?? 150) + 20)]);
    await sleep(300);
    x(xvfb.display, 'xdotool', ['mousedown', '1']);
    for (const px of [1300, 1000, 700, 500, 380]) {
      x(xvfb.display, 'xdotool', ['mousemove', String(px), '600']);
      await sleep(100);
    }
    await sleep(500);
    x(xvfb.display, 'xdotool', ['mouseup', '1']);
    await eventually('the second drop reported', () => (app.output().match(/\[shell\] 1 file\(s\) dropped on the main window/g) ?? []).length === 2, 10_000);
    folderSource.kill('SIGTERM');
    await sleep(1_500);
    await screenshot(xvfb.display, 'desktop-folder-confirm');
    x(xvfb.display, 'xdotool', ['key', '--clearmodifiers', 'Return']);
    await sleep(1_500);
    await screenshot(xvfb.display, 'desktop-folder-conflict');
    x(xvfb.display, 'xdotool', ['key', '--clearmodifiers', 'Return']);
    const sha = (b) => createHash('sha256').update(b).digest('hex');
    await eventually('the folder arrived', () => {
      for (const name of ['a.bin', 'deep/c.txt']) {
        const there = join(account.home, 'batch', name);
        if (!existsSync(there) || sha(readFileSync(there)) !== sha(payload[name])) return `${name} not there yet`;
      }
      return true;
    }, 30_000);
    assert.equal(readFileSync(join(account.home, 'batch', 'b.txt'), 'utf8'), 'old b', 'the skipped file stays');
  } catch (e) {
    await screenshot(xvfb.display, 'desktop-files-failure');
    t.diagnostic(app.output().split('\n').slice(-40).join('\n'));
    throw e;
  }
});

// Desktop smoke test: the real korvane with its GTK/WebKitGTK windows on a
// private Xvfb display (a free one, chosen by Xvfb through -displayfd).
// Proves the main window appears with its title, the page loads from the
// korvane://app scheme and talks to the backend, a second launch raises the
// first instead of starting twice, and closing the window runs the quit
// dialog. Screenshots are kept in e2e/artifacts.

import { spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { repoRoot, startXvfb, tempHome } from './harness.mjs';
import { screenshot, startDesktop, windowsTitled, x } from './desktop.mjs';

const xclose = process.env.KORVANE_XCLOSE || join(repoRoot, 'build/tools/xclose');
const dragsrc = process.env.KORVANE_DRAGSRC || join(repoRoot, 'build/tools/dragsrc');

const haveTools = ['Xvfb', 'xdotool', 'xclip', 'import'].every((tool) => spawnSync('which', [tool]).status === 0);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('desktop window: title, page from the scheme, second launch, quit dialog', { skip: !haveTools && 'needs Xvfb, xdotool, xclip and ImageMagick', timeout: 180_000 }, async (t) => {
  assert.ok(existsSync(xclose), `the xclose tool is missing at ${xclose} (make builds it)`);
  assert.ok(existsSync(dragsrc), `the dragsrc tool is missing at ${dragsrc} (make builds it)`);
  const home = await tempHome(t);
  const xvfb = await startXvfb();
  t.after(() => xvfb.stop());
  const app = startDesktop(home, xvfb.display);
  t.after(() => {
    if (app.proc.exitCode === null) app.proc.kill('SIGKILL');
  });

  // The window appears with the product's name and loads the page from our scheme.
  await app.waitFor(/\[shell\] window main loaded korvane:\/\/app\//, 60_000);
  // The page opened its bridge socket (it carries the injected secret; a
  // refused socket would log a refusal instead).
  await app.waitFor(/\[bridge\] a window connected/, 30_000);
  assert.doesNotMatch(app.output(), /refused a request/);
  let mains = [];
  for (let i = 0; i < 50 && mains.length === 0; i++) {
    mains = windowsTitled(xvfb.display, 'Veyra Terminal');
    if (mains.length === 0) await sleep(200);
  }
  assert.ok(mains.length >= 1, 'no visible window titled "Veyra Terminal"');
  const main = mains[mains.length - 1];
  // Let the page finish its start (listeners, version), then click the
  // splash screen away.
  await sleep(2_000);
  x(xvfb.display, 'xdotool', ['mousemove', '640', '400', 'click', '1']);
  await sleep(1_000);
  await screenshot(xvfb.display, 'desktop-main-window');

  // A second launch does not start twice: it asks the first to come forward and ends.
  const second = startDesktop(home, xvfb.display);
  const secondCode = await Promise.race([second.exited, sleep(20_000).then(() => 'timeout')]);
  assert.equal(secondCode, 0, `second launch: ${second.output()}`);
  assert.match(second.output(), /already running/);
  await app.waitFor(/\[shell\] brought window main to the front/, 10_000);
  assert.equal(app.proc.exitCode, null, 'the first instance must still run');
  const afterSecond = windowsTitled(xvfb.display, 'Veyra Terminal');
  assert.equal(afterSecond.length, mains.length, `still one main window: ${afterSecond} vs ${mains}`);

  // Three files dragged from another program onto the main window are one
  // drop report (the page decides what it means).
  const source = spawn(dragsrc, ['file:///etc/hosts', 'file:///tmp/a%20b.txt', 'file:///etc/passwd'], {
    env: { ...process.env, DISPLAY: xvfb.display },
    stdio: 'ignore',
  });
  t.after(() => source.kill('SIGKILL'));
  let sources = [];
  for (let i = 0; i < 50 && sources.length === 0; i++) {
    sources = windowsTitled(xvfb.display, 'dragsrc');
    if (sources.length === 0) await sleep(200);
  }
  assert.ok(sources.length >= 1, 'the drag source window did not appear');
  await sleep(500);
  x(xvfb.display, 'xdotool', ['mousemove', '1450', '150']);
  await sleep(300);
  x(xvfb.display, 'xdotool', ['mousedown', '1']);
  for (const px of [1400, 1300, 1100, 900, 700, 500, 400]) {
    x(xvfb.display, 'xdotool', ['mousemove', String(px), '300']);
    await sleep(100);
  }
  await sleep(500);
  x(xvfb.display, 'xdotool', ['mouseup', '1']);
  await app.waitFor(/\[shell\] 3 file\(s\) dropped on the main window/, 10_000);
  source.kill('SIGTERM');

  // Closing the window asks the page instead of closing: the quit dialog.
  // Escape cancels it; the window stays.
  x(xvfb.display, 'xdotool', ['windowfocus', '--sync', main]);
  assert.equal(x(xvfb.display, xclose, [main]).status, 0);
  await sleep(1_500);
  await screenshot(xvfb.display, 'desktop-quit-dialog');
  x(xvfb.display, 'xdotool', ['key', '--clearmodifiers', 'Escape']);
  await sleep(1_000);
  assert.equal(app.proc.exitCode, null, 'closing the window must not end the program by itself');
  const titled = windowsTitled(xvfb.display, 'Veyra Terminal');
  assert.ok(titled.includes(main), `the main window is gone: ${titled}`);

  // Closing again and confirming with Enter (the dialog's "Quit") ends the program cleanly.
  let code = null;
  for (let attempt = 0; attempt < 5 && code === null; attempt++) {
    x(xvfb.display, 'xdotool', ['windowfocus', '--sync', main]);
    x(xvfb.display, xclose, [main]);
    await sleep(1_000);
    x(xvfb.display, 'xdotool', ['key', '--clearmodifiers', 'Return']);
    code = await Promise.race([app.exited, sleep(5_000).then(() => null)]);
  }
  assert.equal(code, 0, `korvane did not quit through the dialog:\n${app.output()}`);
  assert.match(app.output(), /\[shell\] closed window main/);
  // The main window's size was remembered on the way out.
  const config = JSON.parse(spawnSync('cat', [join(home, '.config/korvane/korvane.json')], { encoding: 'utf8' }).stdout);
  assert.equal(config.settings?.['win.main.w'], '1280', JSON.stringify(config.settings));
  assert.equal(config.settings?.['win.main.h'], '800');
});

test('desktop window: a host connects at start through the prompts, typing and pasting reach its shell', { skip: (!haveTools && 'needs Xvfb, xdotool, xclip and ImageMagick') || (process.getuid?.() !== 0 && 'needs root for the throwaway account'), timeout: 180_000 }, async (t) => {
  const { startSshd, createAccount } = await import('./sshd.mjs');
  const { openContext, rawCall, startKorvane } = await import('./harness.mjs');
  const { randomBytes } = await import('node:crypto');
  const sshd = await startSshd();
  t.after(() => sshd.stop());
  const account = await createAccount();
  t.after(() => account.remove());
  const home = await tempHome(t);

  // The host is saved in a browser-mode run on the same home, marked to
  // connect at start, with neither its password nor its key known.
  {
    const browserRun = await startKorvane({ home });
    const { page } = await openContext(t);
    await page.goto(browserRun.url);
    const created = await rawCall(page, 'App.CreateHost', [
      { id: 0, name: 'desk', hostName: '127.0.0.1', port: sshd.port, username: account.name, authMethod: 'password', autoConnect: true, useAgent: false, x11Forwarding: false, sortOrder: 0, createdAt: '', updatedAt: '' },
    ]);
    assert.equal(created.error, undefined, JSON.stringify(created.error));
    assert.equal(await browserRun.stop(), 0);
  }

  const xvfb = await startXvfb();
  t.after(() => xvfb.stop());
  const app = startDesktop(home, xvfb.display);
  t.after(() => {
    if (app.proc.exitCode === null) app.proc.kill('SIGKILL');
  });
  await app.waitFor(/\[shell\] window main loaded korvane:\/\/app\//, 60_000);
  const main = windowsTitled(xvfb.display, 'Veyra Terminal')[0];
  assert.ok(main, 'no main window');
  // The splash goes by itself; a click would take the focus from the
  // password field, which the prompt gave it. Type the password, then Enter
  // on the unknown-key prompt trusts the key.
  await sleep(9_500);
  x(xvfb.display, 'xdotool', ['windowfocus', '--sync', main]);
  await screenshot(xvfb.display, 'desktop-password-prompt');
  x(xvfb.display, 'xdotool', ['type', '--delay', '20', account.password]);
  x(xvfb.display, 'xdotool', ['key', 'Return']);
  await sleep(2_000);
  await screenshot(xvfb.display, 'desktop-hostkey-prompt');
  x(xvfb.display, 'xdotool', ['key', 'Return']);
  const deadline = Date.now() + 30_000;
  while (!(await sshd.log()).includes('Accepted password') && Date.now() < deadline) await sleep(200);
  assert.ok((await sshd.log()).includes('Accepted password'), 'the host did not connect through the prompts');
  await sleep(2_000);

  // Click into the terminal and type a command whose effect is visible on the host.
  x(xvfb.display, 'xdotool', ['mousemove', '700', '450', 'click', '1']);
  await sleep(500);
  const proof = `/tmp/korvane-desktop-${randomBytes(4).toString('hex')}`;
  t.after(() => spawnSync('rm', ['-f', proof]));
  x(xvfb.display, 'xdotool', ['type', '--delay', '20', `touch ${proof}`]);
  x(xvfb.display, 'xdotool', ['key', 'Return']);
  for (let i = 0; i < 50 && !existsSync(proof); i++) await sleep(200);
  await screenshot(xvfb.display, 'desktop-terminal');
  assert.ok(existsSync(proof), 'the typed command did not run on the host');

  // Another program puts a command on the clipboard; Ctrl+Shift+V pastes it
  // into the shell through the system clipboard (the web view's own refuses
  // while it is not focused).
  const pasted = `${proof}-pasted`;
  t.after(() => spawnSync('rm', ['-f', pasted]));
  const owner = spawn('xclip', ['-i', '-selection', 'clipboard', '-quiet', '-loops', '20'], {
    env: { ...process.env, DISPLAY: xvfb.display },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  t.after(() => {
    if (owner.exitCode === null) owner.kill('SIGTERM');
  });
  owner.stdin.end(`touch ${pasted}`);
  await sleep(500);
  x(xvfb.display, 'xdotool', ['key', '--clearmodifiers', 'ctrl+shift+v']);
  await sleep(1_000);
  x(xvfb.display, 'xdotool', ['key', 'Return']);
  for (let i = 0; i < 50 && !existsSync(pasted); i++) await sleep(200);
  assert.ok(existsSync(pasted), 'the pasted command did not reach the host');
  app.proc.kill('SIGTERM');
  assert.equal(await Promise.race([app.exited, sleep(20_000).then(() => 'timeout')]), 0);
});

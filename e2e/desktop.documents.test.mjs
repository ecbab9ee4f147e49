// A PDF in the real desktop window (GTK + WebKitGTK on a private Xvfb),
// against the real sshd: a PDF path printed by the shell is opened with a
// Ctrl+click and its first page is drawn by pdf.js inside the web view (the
// page is filled red, so the screenshot shows it).

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { screenshot, startDesktop, windowsTitled, x } from './desktop.mjs';
import { addHost, eventually, openContext, rawCall, sleep, startKorvane, startXvfb, tempHome } from './harness.mjs';
import { createAccount, startSshd } from './sshd.mjs';

const isRoot = process.getuid?.() === 0;
const haveTools = ['Xvfb', 'xdotool', 'import', 'convert'].every((tool) => spawnSync('which', [tool]).status === 0);
const skip = (!isRoot && 'needs root for the throwaway account') || (!haveTools && 'needs Xvfb, xdotool and ImageMagick');

/** A one-page PDF (200 × 200 points, filled red), padded with an unused stream so that it is read in ranges. */
function tinyPdf(padBytes = 0) {
  const content = '1 0 0 rg 0 0 200 200 re f';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << >> >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  if (padBytes > 0) objects.push(`<< /Length ${padBytes} >>\nstream\n${'0'.repeat(padBytes)}\nendstream`);
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

/** The share of pure red pixels in a screenshot (0 to 1). */
function redShare(png) {
  // Everything that is not red black, then red white: the mean is the share.
  const out = execFileSync('convert', [png, '-fuzz', '20%', '-fill', 'black', '+opaque', 'rgb(255,0,0)', '-fill', 'white', '-opaque', 'rgb(255,0,0)', '-colorspace', 'gray', '-format', '%[fx:mean]', 'info:'], { encoding: 'utf8' });
  return Number(out.trim());
}

test('desktop: a PDF opened from the terminal is drawn in the window', { skip, timeout: 240_000 }, async (t) => {
  const sshd = await startSshd();
  t.after(() => sshd.stop());
  const account = await createAccount({ shell: '/bin/bash' });
  t.after(() => account.remove());
  const home = await tempHome(t);

  // The host, saved through a browser-mode run on the same HOME: key login with the application key, connected at start.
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
  await writeFile(join(account.home, 'doc.pdf'), tinyPdf(1_500_000));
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
    await sleep(2_000);
    x(xvfb.display, 'xdotool', ['mousemove', '700', '450', 'click', '1']);
    await eventually('the key login', async () => /Accepted publickey/.test(await sshd.log()), 30_000);
    await sleep(2_000);

    // The path, printed over and over, so that a Ctrl+click on the left of the terminal hits one.
    x(xvfb.display, 'xdotool', ['mousemove', '700', '500', 'click', '1']);
    x(xvfb.display, 'xdotool', ['type', '--delay', '40', 'clear; yes ./doc.pdf:1 | head -80\n']);
    await sleep(10_000);
    const before = redShare(await screenshot(xvfb.display, 'desktop-pdf-before'));
    x(xvfb.display, 'xdotool', ['mousemove', '280', '502']);
    await sleep(800);
    x(xvfb.display, 'xdotool', ['keydown', 'ctrl']);
    x(xvfb.display, 'xdotool', ['mousemove', '284', '503']);
    await sleep(800);
    x(xvfb.display, 'xdotool', ['click', '1']);
    x(xvfb.display, 'xdotool', ['keyup', 'ctrl']);
    let share = 0;
    await eventually(
      'the red page on screen',
      async () => {
        share = redShare(await screenshot(xvfb.display, 'desktop-pdf-open'));
        return share > 0.05 || share;
      },
      30_000,
    );
    assert.ok(before < 0.01, `little red before the PDF opened: ${before}`);
  } catch (e) {
    await screenshot(xvfb.display, 'desktop-documents-failure');
    t.diagnostic(app.output().split('\n').slice(-40).join('\n'));
    throw e;
  }
});

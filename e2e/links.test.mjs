// Web links clicked in a terminal, end to end: the real korvane in browser
// mode, a shell on the private sshd, and a dev server "on the server" (a
// small HTTP server of this process on 127.0.0.1, which the server reaches as
// its own localhost). A link to it becomes a real SSH tunnel; links to other
// machines go to the browser; a javascript: hyperlink goes nowhere; the
// host-settings window lists the tunnel and closes it.
//
// Nothing real is opened: korvane's PATH starts with a recording xdg-open that
// only writes its arguments down, one per line. Nothing dials beyond loopback
// (example.invalid is only ever handed to the recorder).

import assert from 'node:assert/strict';
import { chmod, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { WAIT, addHost, eventually, keepingArtifacts, rawCall, shellTabIds, sleep, startWithPage, terminalTextOf } from './harness.mjs';
import { createAccount, freePort, startSshd } from './sshd.mjs';

const isRoot = process.getuid?.() === 0;
const PROMPT = /\$ $/m;
const GREETING = 'dev server says hi';
// How long a click that should do nothing is given to do something anyway.
const QUIET = 1_000;

/** A directory holding an xdg-open that appends its arguments to `record`. */
async function recordingOpener(t) {
  const dir = await mkdtemp(join(tmpdir(), 'korvane-e2e-opener-'));
  t.after(() => rm(dir, { recursive: true, force: true }));
  const record = join(dir, 'opened');
  const script = join(dir, 'xdg-open');
  await writeFile(script, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${record}'; done\n`);
  await chmod(script, 0o755);
  const opened = async () => {
    try {
      return (await readFile(record, 'utf8')).split('\n').filter((l) => l !== '');
    } catch (e) {
      if (e.code === 'ENOENT') return [];
      throw e;
    }
  };
  return { dir, opened };
}

/** The "remote" dev server: answers every request with the greeting. */
async function devServer(t) {
  const server = http.createServer((_req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    res.end(GREETING);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(
    () =>
      new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  );
  return server.address().port;
}

/** GET http://127.0.0.1:port/ : the body, or the error's code. Bounded. */
function fetchLocal(port) {
  return new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/', timeout: 5_000, agent: false }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve(body));
      res.on('error', (e) => resolve(`error: ${e.code ?? e.message}`));
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', (e) => resolve(`error: ${e.code ?? e.message}`));
  });
}

/** Whether something accepts connections on 127.0.0.1:port. */
function accepts(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    const done = (ok) => {
      s.destroy();
      resolve(ok);
    };
    s.setTimeout(3_000, () => done(false));
    s.once('connect', () => done(true));
    s.once('error', () => done(false));
  });
}

/** Types a command into the focused terminal and waits for a prompt after a line equal to `line`. */
async function printLine(page, tabId, command, line) {
  const before = ((await terminalTextOf(page, tabId)) ?? '').trimEnd().length;
  await page.keyboard.type(`${command}\n`);
  await eventually(`"${command}" printed "${line}"`, async () => {
    const seen = ((await terminalTextOf(page, tabId)) ?? '').slice(before);
    return (seen.split('\n').some((l) => l.trimEnd() === line) && PROMPT.test(seen)) || seen.slice(-200);
  });
}

/**
 * Where on the page the last terminal line equal to `line` is: the centre of
 * its `column`th cell, and a blank cell at the far end of the same row (the
 * view is at the bottom of the buffer, as after output).
 */
async function pointOfLine(page, tabId, line, column = 2) {
  return page.evaluate(
    ([id, want, column]) => {
      const api = window.__korvaneTerminals;
      const lines = api.text(id).split('\n');
      const { cols, rows } = api.size(id);
      const index = lines.findLastIndex((l) => l.trimEnd() === want);
      if (index < 0) return null;
      const row = index - (lines.length - rows);
      const screen = document.querySelector(`[data-testid="shell-view"][data-tab-id="${id}"] .xterm-screen`);
      const box = screen.getBoundingClientRect();
      const cell = { w: box.width / cols, h: box.height / rows };
      const y = box.top + (row + 0.5) * cell.h;
      return { x: box.left + (column + 0.5) * cell.w, y, blankX: box.left + (cols - 1.5) * cell.w };
    },
    [tabId, line, column],
  );
}

/**
 * Points at the terminal line `line` until the terminal shows it as a link
 * (the pointer cursor), then clicks it, holding Ctrl when `ctrl`: a plain
 * click follows no link under the default settings.
 */
async function clickLink(page, tabId, line, { ctrl = true } = {}) {
  const view = page.locator(`[data-testid="shell-view"][data-tab-id="${tabId}"]`);
  const at = await pointOfLine(page, tabId, line);
  assert.ok(at, `no terminal line "${line}"`);
  // Come from a blank cell of the row, so that any link shown before is
  // forgotten and the one found now is this line's (the terminal looks
  // again only when the pointer changes cells).
  await page.mouse.move(at.blankX, at.y);
  await eventually('no link under the pointer', async () => (await view.locator('.xterm-cursor-pointer').count()) === 0);
  await page.mouse.move(at.x, at.y, { steps: 4 });
  await eventually(`"${line}" shown as a link`, async () => (await view.locator('.xterm-cursor-pointer').count()) > 0);
  if (ctrl) await page.keyboard.down('Control');
  try {
    await page.mouse.down();
    await page.mouse.up();
  } finally {
    if (ctrl) await page.keyboard.up('Control');
  }
}

test('terminal links: a server-local link becomes a real tunnel, other links go to the browser, javascript: goes nowhere, the host settings close the tunnel', {
  skip: !isRoot && 'needs root for the throwaway account',
  timeout: 240_000,
}, async (t) => {
  const sshd = await startSshd();
  t.after(() => sshd.stop());
  const account = await createAccount();
  t.after(() => account.remove());
  const devPort = await devServer(t);
  const opener = await recordingOpener(t);
  const { korvane, context, page, logs } = await startWithPage(t, { env: { PATH: `${opener.dir}:${process.env.PATH}` } });

  let hostId = 0;
  let tabId = '';
  let localPort = 0;
  const devLink = `http://localhost:${devPort}/`;
  const focusTerminal = () => page.locator(`[data-testid="shell-view"][data-tab-id="${tabId}"] .xterm`).click({ position: { x: 8, y: 8 } });
  const linkDialog = page.getByTestId('link-dialog');
  const tunnelDialog = page.getByTestId('tunnel-dialog');
  const step = (name, body) => t.test(name, (st) => keepingArtifacts(st, `links-${name.replace(/\W+/g, '-')}`, { page, korvane: () => korvane, logs }, body));

  await step('a shell on the saved host', async () => {
    await rawCall(page, 'App.AcceptHostKey', ['127.0.0.1', sshd.port, sshd.fingerprint]);
    hostId = (await addHost(page, { name: 'lab', hostName: '127.0.0.1', port: sshd.port, username: account.name })).id;
    await page.getByTestId('sidebar-host').filter({ hasText: 'lab' }).click({ timeout: WAIT });
    await page.getByTestId('overview-connect').click({ timeout: WAIT });
    const field = page.locator('input[type=password]').first();
    await field.fill(account.password, { timeout: WAIT });
    await field.press('Enter');
    await eventually('one shell', async () => (await shellTabIds(page)).length === 1);
    [tabId] = await shellTabIds(page);
    await eventually('the remote prompt', async () => PROMPT.test((await terminalTextOf(page, tabId)) ?? ''));
    await focusTerminal();
  });

  await step('a link to the server-local dev server opens through a new tunnel, then through the same one', async () => {
    await printLine(page, tabId, `echo ${devLink}`, devLink);

    // Without Ctrl a click selects text and follows nothing.
    await clickLink(page, tabId, devLink, { ctrl: false });
    await sleep(QUIET);
    assert.equal(await linkDialog.count(), 0, 'a plain click opened the link dialog');

    await clickLink(page, tabId, devLink);
    await linkDialog.waitFor({ timeout: WAIT });
    assert.equal(await page.getByTestId('link-dialog-address').innerText(), devLink);
    assert.equal(await page.getByTestId('link-open-browser').innerText(), 'Open in Browser');
    assert.equal(await page.getByTestId('link-open-inside').count(), 0);
    const create = page.getByTestId('link-create-tunnel');
    assert.equal(await create.innerText(), 'Create SSH Tunnel');
    await create.click();

    await tunnelDialog.waitFor({ timeout: WAIT });
    assert.equal(await page.getByTestId('tunnel-dialog-prompt').innerText(), `Forward localhost:${devPort} to a local port.`);
    const field = page.getByTestId('tunnel-local-port');
    assert.equal(await field.inputValue(), String(devPort), 'the local port is preset to the target port');
    // That port is the dev server's own here (one machine plays both sides): take a free one.
    localPort = await freePort();
    await field.fill(String(localPort));
    const before = (await opener.opened()).length;
    const start = page.getByTestId('tunnel-dialog-start');
    assert.equal(await start.innerText(), 'Start Tunnel');
    await start.click();
    const address = `http://localhost:${localPort}`;
    await eventually('the browser asked for the tunnel', async () => {
      const opened = await opener.opened();
      return (opened.length === before + 1 && opened.at(-1) === address) || opened.slice(before);
    });
    assert.equal(await tunnelDialog.count(), 0);
    // The tunnel is real: the dev server answers through it.
    assert.equal(await fetchLocal(localPort), GREETING);

    // The same link again: the existing tunnel, no dialog.
    await focusTerminal();
    await clickLink(page, tabId, devLink);
    await eventually('the browser asked for the same tunnel again', async () => {
      const opened = await opener.opened();
      return (opened.length === before + 2 && opened.at(-1) === address) || opened.slice(before);
    });
    assert.equal(await linkDialog.count(), 0, 'no dialog for a link an open tunnel serves');
    assert.equal(await tunnelDialog.count(), 0);
    const tunnels = await rawCall(page, 'App.SSHListHostTunnels', [hostId]);
    assert.deepEqual(
      tunnels.result?.map(({ localPort, remoteHost, remotePort }) => ({ localPort, remoteHost, remotePort })),
      [{ localPort, remoteHost: 'localhost', remotePort: devPort }],
      JSON.stringify(tunnels),
    );
  });

  await step('an OSC 8 link to another machine goes to the browser exactly as written', async () => {
    const readme = 'https://example.invalid/readme.md';
    await focusTerminal();
    await printLine(page, tabId, `printf '\\033]8;;${readme}\\033\\\\the readme\\033]8;;\\033\\\\\\n'`, 'the readme');
    await clickLink(page, tabId, 'the readme');
    await linkDialog.waitFor({ timeout: WAIT });
    assert.equal(await page.getByTestId('link-dialog-address').innerText(), readme);
    assert.equal(await page.getByTestId('link-create-tunnel').count(), 0, 'no tunnel for another machine');
    assert.equal(await page.getByTestId('link-open-inside').innerText(), 'Open in korvane');
    const before = (await opener.opened()).length;
    const browser = page.getByTestId('link-open-browser');
    assert.equal(await browser.innerText(), 'Open in Browser');
    await browser.click();
    await eventually('the browser asked for the address', async () => {
      const opened = await opener.opened();
      return (opened.length === before + 1 && opened.at(-1) === readme) || opened.slice(before);
    });
    assert.equal(await linkDialog.count(), 0);
  });

  await step('an OSC 8 link with a javascript: target opens nothing', async () => {
    await focusTerminal();
    await printLine(page, tabId, `printf '\\033]8;;javascript:alert(document.cookie)\\033\\\\click me\\033]8;;\\033\\\\\\n'`, 'click me');
    const before = await opener.opened();
    // The terminal shows it as a link (clickLink waits for that); following it does nothing.
    await clickLink(page, tabId, 'click me');
    await sleep(QUIET);
    assert.equal(await linkDialog.count(), 0, 'a javascript: link opened the link dialog');
    assert.deepEqual(await opener.opened(), before, 'a javascript: link reached the browser');
  });

  await step('the host-settings Tunnels tab lists the tunnel and closing it there frees the port', async () => {
    const settings = await context.newPage();
    await settings.goto(`${new URL(korvane.url).origin}/?win=host-settings&host=${hostId}&view=tunnels`);
    const row = settings.getByTestId('tunnel-row');
    await eventually('one tunnel listed', async () => (await row.count()) === 1 || (await row.count()));
    assert.equal(await row.getAttribute('data-local-port'), String(localPort));
    assert.match((await row.innerText()).replace(/\s+/g, ' '), new RegExp(`localhost:${localPort} → localhost:${devPort}`));
    assert.equal(await settings.getByTestId('tunnel-down').count(), 0, 'the dev server answers: not marked down');

    await row.getByTestId('tunnel-close').click();
    await settings.getByTestId('tunnel-empty').waitFor({ timeout: WAIT });
    await eventually('the local port is free', async () => (await accepts(localPort)) === false);
    assert.deepEqual((await rawCall(page, 'App.SSHListHostTunnels', [hostId])).result, []);
    await settings.close();
  });
});

// Remote files opened by URL in the browser: a hostile page or picture from
// the host is served from our own origin, so it must be inert — no script of
// it runs, and it never gets the origin that may open the bridge socket.

import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';
import { eventually, openContext, rawCall, sleep, startKorvane, tempHome } from './harness.mjs';
import { createAccount, startSshd } from './sshd.mjs';

const isRoot = process.getuid?.() === 0;

test('a remote page or picture opened through the file route runs nothing and cannot reach the bridge', {
  skip: !isRoot && 'needs root for the throwaway account',
  timeout: 120_000,
}, async (t) => {
  const sshd = await startSshd();
  t.after(() => sshd.stop());
  const account = await createAccount();
  t.after(() => account.remove());
  const home = await tempHome(t);
  const korvane = await startKorvane({ home });
  t.after(() => korvane.stop());
  const { context, page } = await openContext(t);
  await page.goto(korvane.url);
  const origin = new URL(korvane.url).origin;

  const step = (s) => process.env.E2E_DEBUG && console.error('step:', s);
  const call = async (op, args) => {
    step(op);
    const reply = await rawCall(page, op, args);
    assert.equal(reply.error, undefined, `${op}: ${JSON.stringify(reply.error)}`);
    return reply.result;
  };
  await call('App.AcceptHostKey', ['127.0.0.1', sshd.port, sshd.fingerprint]);
  const session = await call('App.SSHConnect', [
    {
      HostID: 0,
      Host: '127.0.0.1',
      Port: sshd.port,
      Username: account.name,
      AuthMethod: 'password',
      Password: account.password,
      KeyPath: '',
      X11Forwarding: false,
    },
  ]);
  assert.equal(session.Status, 'connected');
  await call('App.SFTPOpen', [session.ID, 0]);
  const dir = await call('App.SFTPResolveHome', [session.ID]);

  // What a hostile host may hold: a page that tries to use the bridge, and a
  // picture with a script of its own.
  const attack = `
    document.title = 'page script ran';
    const ws = new WebSocket('ws://' + location.host + '/bridge');
    ws.onopen = () => ws.send(JSON.stringify({ id: 1, op: 'App.GetHosts', args: [] }));`;
  await call('App.SFTPWrite', [
    session.ID,
    `${dir}/evil.html`,
    `<html><head><title>untouched</title></head><body><img src="pic.svg"><script>${attack}</script></body></html>`,
  ]);
  await call('App.SFTPWrite', [
    session.ID,
    `${dir}/pic.svg`,
    `<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" onload="document.title='svg script ran'">` +
      `<title>picture</title><script>document.title = 'svg script ran';</script><rect width="10" height="10"/></svg>`,
  ]);

  const base = `${origin}/sftp-resource/${encodeURIComponent(session.ID)}${dir}`;
  for (const [name, type, title] of [
    ['evil.html', 'text/html; charset=utf-8', 'untouched'],
    ['pic.svg', 'image/svg+xml', 'picture'],
  ]) {
    const tab = await context.newPage();
    const served = [];
    tab.on('response', (r) => served.push([new URL(r.url()).pathname, r.status()]));
    tab.on('requestfailed', (r) => served.push([new URL(r.url()).pathname, r.failure()?.errorText]));
    const response = await tab.goto(`${base}/${name}`);
    assert.equal(response.status(), 200, name);
    const headers = response.headers();
    assert.equal(headers['content-type'], type, name);
    assert.equal(headers['content-security-policy'], 'sandbox', name);
    assert.equal(headers['x-content-type-options'], 'nosniff', name);
    step('loaded ' + name);
    await sleep(500);
    assert.equal(await tab.title(), title, `${name}: its script must not run`);
    // The document has an opaque origin of its own: never ours.
    step('title ok');
    assert.equal(await tab.evaluate(() => window.origin), 'null', name);
    step('origin ok');
    if (name === 'evil.html') {
      // Its relative picture resolves under the same route; asked for from
      // an opaque origin it carries no session cookie (SameSite=Strict), so
      // the browser-mode server refuses it like any request without the
      // secret (and the browser then blocks the refusal as an opaque
      // cross-origin answer). Desktop windows serve it through their scheme.
      await eventually('the picture was asked for', async () => served.some(([path]) => path.endsWith('/pic.svg')));
      const picture = served.find(([path]) => path.endsWith('/pic.svg'));
      assert.equal(picture[0], new URL(`${base}/pic.svg`).pathname);
      assert.notEqual(picture[1], 200, 'a request without the secret must not be served');
    }
    await tab.close();
  }
  // Even a script that did run in such a document would find the bridge
  // shut: its socket would carry the session cookie but the opaque origin.
  const cookie = (await context.cookies(origin)).map((c) => `${c.name}=${c.value}`).join('; ');
  const upgrade = (from) =>
    new Promise((resolve, reject) => {
      const req = http.get(`${origin}/bridge`, {
        headers: {
          Connection: 'Upgrade',
          Upgrade: 'websocket',
          'Sec-WebSocket-Version': '13',
          'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
          Origin: from,
          Cookie: cookie,
        },
      });
      req.on('upgrade', (res, socket) => {
        socket.destroy();
        resolve(res.statusCode);
      });
      req.on('response', (res) => {
        res.resume();
        resolve(res.statusCode);
      });
      req.on('error', reject);
    });
  assert.equal(await upgrade('null'), 403, 'a sandboxed document must not open the bridge socket');
  assert.equal(await upgrade(origin), 101, 'the same request from our origin opens it');
  // Our own page still reaches the bridge.
  assert.equal((await rawCall(page, 'App.GetVersion', [])).error, undefined);
});

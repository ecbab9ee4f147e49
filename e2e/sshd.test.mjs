// The test peers themselves, through korvane: the private sshd's host key is
// what korvane sees, the throwaway account logs in with its password, the
// relay carries the connection and cutting it ends the session.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { WAIT, eventually, openContext, rawCall, startKorvane, tempHome } from './harness.mjs';
import { createAccount, startRelay, startSshd } from './sshd.mjs';

const isRoot = process.getuid?.() === 0;

test('sshd, account and relay work with korvane', { skip: !isRoot && 'needs root for the throwaway account', timeout: 120_000 }, async (t) => {
  const sshd = await startSshd();
  t.after(() => sshd.stop());
  const account = await createAccount();
  t.after(() => account.remove());
  const relay = await startRelay(sshd.port);
  t.after(() => relay.stop());

  const home = await tempHome(t);
  const korvane = await startKorvane({ home });
  t.after(() => korvane.stop());
  const { page } = await openContext(t);
  await page.goto(korvane.url);

  const params = {
    HostID: 0,
    Host: '127.0.0.1',
    Port: relay.port,
    Username: account.name,
    AuthMethod: 'password',
    Password: account.password,
    KeyPath: '',
    X11Forwarding: false,
  };
  // korvane sees the fixture's host key (through the relay) and asks before trusting it.
  const first = await rawCall(page, 'App.SSHConnect', [params]);
  assert.equal(first.result?.Status, 'unknown_host', JSON.stringify(first));
  assert.equal(first.result?.Fingerprint, sshd.fingerprint);
  const accepted = await rawCall(page, 'App.AcceptHostKey', ['127.0.0.1', relay.port, sshd.fingerprint]);
  assert.equal(accepted.error, undefined, JSON.stringify(accepted.error));

  const connected = await rawCall(page, 'App.SSHConnect', [params]);
  assert.equal(connected.result?.Status, 'connected', JSON.stringify(connected));
  // The attempt that stopped at the unknown key left no link behind.
  await eventually('one link through the relay', async () => relay.links() === 1);
  await eventually('sshd logged the password login', async () => /Accepted password for kvte2e/.test(await sshd.log()));

  // A wrong password is refused by the real server.
  await rawCall(page, 'App.AcceptHostKey', ['127.0.0.1', sshd.port, sshd.fingerprint]);
  const wrong = await rawCall(page, 'App.SSHConnect', [{ ...params, Port: sshd.port, Password: 'not-it' }]);
  assert.ok(wrong.error, `a wrong password must fail: ${JSON.stringify(wrong)}`);

  // Cutting the relay ends the pooled connection: the session is gone.
  relay.cut();
  await eventually(
    'the cut session is gone',
    async () => (await rawCall(page, 'App.GetConnectedHostIDs', [])).result?.length === 0 || relay.links() === 0,
    WAIT,
  );

  // A new host key after a restart is seen as such.
  const before = sshd.fingerprint;
  await sshd.restart({ newHostKey: true });
  assert.notEqual(sshd.fingerprint, before);
  const changed = await rawCall(page, 'App.SSHConnect', [{ ...params, Port: sshd.port }]);
  assert.equal(changed.result?.Status, 'host_key_changed', JSON.stringify(changed));
  assert.equal(changed.result?.Fingerprint, sshd.fingerprint);
  assert.equal(changed.result?.PreviousFingerprint, before);
});

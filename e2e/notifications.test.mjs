// Desktop notifications from a shell, against the real korvane in browser
// mode: a private D-Bus (a dbus-daemon with a configuration of its own, so
// nothing installed on the machine is started on it) carries a stand-in for
// the desktop's notification service (tools/notifyd.c), which records every
// Notify call and sends the signal of a click when told to. When the service
// goes away, the page's own Notification facility takes over; the page's
// notifications are recorded by a wrapper around window.Notification.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';
import { WAIT, addHost, eventually, keepingArtifacts, rawCall, repoRoot, shellTabIds, sleep, startWithPage, stopChild, terminalTextOf } from './harness.mjs';
import { createAccount, startSshd } from './sshd.mjs';

const notifyd = process.env.KORVANE_NOTIFYD || join(repoRoot, 'build/tools/notifyd');
const DBUS_DAEMON = '/usr/bin/dbus-daemon';
const isRoot = process.getuid?.() === 0;
const skip =
  (!isRoot && 'needs root for the throwaway account') ||
  (!existsSync(DBUS_DAEMON) && 'needs dbus-daemon') ||
  (!existsSync(notifyd) && `needs ${notifyd} (make build/tools/notifyd)`);

/** Resolves with the first line `stream` gives that `match` accepts; rejects after `ms` or when `proc` ends. */
function lineOf(proc, stream, match, what, ms = WAIT) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: stream });
    const done = (fn, value) => {
      clearTimeout(timer);
      proc.off('exit', exited);
      lines.off('line', onLine);
      fn(value);
    };
    const onLine = (line) => {
      if (match(line)) done(resolve, line);
    };
    const exited = (code, signal) => done(reject, new Error(`${what}: the process ended (${code ?? signal})`));
    const timer = setTimeout(() => done(reject, new Error(`${what}: nothing within ${ms} ms`)), ms);
    lines.on('line', onLine);
    proc.once('exit', exited);
  });
}

/** A dbus-daemon listening in a temporary folder; resolves with its address. Ended with the test. */
async function startBus(t) {
  const dir = await mkdtemp(join(tmpdir(), 'korvane-e2e-bus-'));
  t.after(() => rm(dir, { recursive: true, force: true }));
  const config = join(dir, 'bus.conf');
  await writeFile(
    config,
    [
      '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"',
      ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">',
      '<busconfig>',
      '  <type>session</type>',
      `  <listen>unix:dir=${dir}</listen>`,
      '  <auth>EXTERNAL</auth>',
      '  <policy context="default">',
      '    <allow send_destination="*" eavesdrop="true"/>',
      '    <allow eavesdrop="true"/>',
      '    <allow own="*"/>',
      '  </policy>',
      '</busconfig>',
      '',
    ].join('\n'),
  );
  const proc = spawn(DBUS_DAEMON, [`--config-file=${config}`, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  t.after(() => stopChild(proc));
  return lineOf(proc, proc.stdout, (line) => line.startsWith('unix:'), 'the bus address');
}

/**
 * The stand-in notification service on the bus at `address`, once it owns
 * its name. calls: every Notify it received, in order; click(id) sends the
 * click on notification `id`; stop() ends it (its standard input closed).
 */
async function startNotifyd(t, address) {
  const proc = spawn(notifyd, [], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ['pipe', 'pipe', 'pipe'] });
  const stop = async () => {
    proc.stdin.end();
    await stopChild(proc);
  };
  t.after(stop);
  const calls = [];
  createInterface({ input: proc.stdout }).on('line', (line) => calls.push(JSON.parse(line)));
  await lineOf(proc, proc.stderr, (line) => line === 'notifyd: ready', 'notifyd owning its name');
  return { calls, click: (id) => proc.stdin.write(`click ${id}\n`), stop };
}

/** Records the page's own notifications (window.__pageNotifications) and still hands them to the real facility. */
function recordPageNotifications() {
  const Real = window.Notification;
  const shown = [];
  window.__pageNotifications = shown;
  if (!Real) return;
  class Recorded {
    static get permission() {
      return Real.permission;
    }
    static requestPermission(...args) {
      return Real.requestPermission(...args);
    }
    constructor(title, options = {}) {
      let target;
      try {
        target = new Real(title, options);
      } catch {
        // a browser that shows none: the page still gets an object to click
        target = { onclick: null, close() {} };
      }
      shown.push({ title, body: options.body ?? '', tag: options.tag ?? '', target });
      return target;
    }
  }
  window.Notification = Recorded;
}

const pageNotifications = (page) =>
  page.evaluate(() => (window.__pageNotifications ?? []).map(({ title, body, tag }) => ({ title, body, tag })));

/** The tab ids whose tab in the strip is the selected one. */
const selectedTabs = (page) =>
  page.evaluate(() => [...document.querySelectorAll('[data-testid="pane-tab"][aria-selected="true"]')].map((e) => e.getAttribute('data-tab-id')));

async function typeInto(page, tabId, text) {
  await page.locator(`[data-testid="pane-tab"][data-tab-id="${tabId}"]`).click();
  await page.locator(`[data-testid="shell-view"][data-tab-id="${tabId}"] .xterm`).click();
  await page.keyboard.type(text);
}

/** A bridge call that must succeed. */
async function call(page, op, args) {
  const reply = await rawCall(page, op, args);
  if (reply.error !== undefined) throw new Error(`${op}: ${JSON.stringify(reply.error)}`);
  return reply.result;
}

const atPrompt = async (page, tabId) => /\$ $/m.test((await terminalTextOf(page, tabId)) ?? '');

test('a shell notification reaches the desktop service, replaces its last one and brings its tab forward; without the service the page shows them', { skip, timeout: 180_000 }, async (t) => {
  const sshd = await startSshd();
  t.after(() => sshd.stop());
  const account = await createAccount();
  t.after(() => account.remove());
  const bus = await startBus(t);
  let service = await startNotifyd(t, bus);
  const { korvane, context, page, logs } = await startWithPage(t, { env: { DBUS_SESSION_BUS_ADDRESS: bus } });
  // In force from the next load: addHost below reloads the page, which then
  // also reads the two preferences set before it.
  await context.addInitScript(recordPageNotifications);

  await keepingArtifacts(t, 'notifications', { page, korvane: () => korvane, logs }, async () => {
    assert.doesNotMatch(korvane.output(), /no desktop notifications/, 'korvane found the notification service');
    for (const key of ['desktop_notifications', 'desktop_notifications_always']) await call(page, 'App.SetSetting', [key, '1']);
    await call(page, 'App.AcceptHostKey', ['127.0.0.1', sshd.port, sshd.fingerprint]);
    const host = await addHost(page, { name: 'lab', hostName: '127.0.0.1', port: sshd.port, username: account.name });

    await page.getByTestId('sidebar-host').filter({ hasText: 'lab' }).click({ timeout: WAIT });
    await page.getByTestId('overview-connect').click({ timeout: WAIT });
    const field = page.locator('input[type=password]').first();
    await field.fill(account.password, { timeout: WAIT });
    await field.press('Enter');
    let first = null;
    await eventually('the shell at a prompt', async () => {
      [first] = await shellTabIds(page);
      return first != null && (await atPrompt(page, first));
    });

    // Each notification of the tab goes to the service under the program's
    // name with a click action, and replaces the one shown before it.
    const cases = [
      { print: String.raw`printf '\033]9;build done\a'`, summary: null, body: 'build done' },
      { print: String.raw`printf '\033]9;tests passed\a'`, summary: null, body: 'tests passed' },
      { print: String.raw`printf '\033]777;notify;Deploy;all green; 3 hosts\a'`, summary: 'Deploy', body: 'all green; 3 hosts' },
    ];
    for (const [i, { print, summary, body }] of cases.entries()) {
      await typeInto(page, first, `${print}\n`);
      await eventually(`Notify for "${body}"`, () => service.calls.length > i || service.calls);
      const call = service.calls[i];
      assert.equal(call.app_name, 'Veyra Terminal');
      assert.equal(call.body, body);
      assert.equal(call.summary, summary ?? 'lab', 'the host name titles a notification the shell gave no title');
      assert.ok(call.actions.includes('default'), 'a click on it is reported');
      assert.equal(call.replaces_id, i === 0 ? 0 : service.calls[0].id);
      assert.equal(call.id, service.calls[0].id);
    }
    await sleep(1_000); // anything doubled would arrive by now
    assert.equal(service.calls.length, cases.length, 'one Notify per notification');
    assert.deepEqual(await pageNotifications(page), [], 'the page showed none of them itself');

    // A second tab comes to the front; a click on the notification brings the first back.
    await page.getByTestId('pane-new-terminal').first().click();
    let second = null;
    await eventually('a second shell at a prompt', async () => {
      second = (await shellTabIds(page)).find((id) => id !== first) ?? null;
      return second !== null && (await atPrompt(page, second));
    });
    assert.deepEqual(await selectedTabs(page), [second]);
    service.click(service.calls[0].id);
    await eventually('the first tab selected after the click', async () => JSON.stringify(await selectedTabs(page)) === JSON.stringify([first]));

    // The service goes away: the page's own facility shows the next one.
    await service.stop();
    await context.grantPermissions(['notifications'], { origin: new URL(korvane.url).origin });
    await typeInto(page, first, `${String.raw`printf '\033]9;deploy finished\a'`}\n`);
    const fallback = { title: 'lab', body: 'deploy finished', tag: `korvane:${host.id}:${first}` };
    await eventually('the page showing the notification', async () => JSON.stringify(await pageNotifications(page)) === JSON.stringify([fallback]) || (await pageNotifications(page)));

    // Its click brings its tab forward as well.
    await page.locator(`[data-testid="pane-tab"][data-tab-id="${second}"]`).click();
    assert.deepEqual(await selectedTabs(page), [second]);
    await page.evaluate(() => window.__pageNotifications[0].target.onclick());
    await eventually('the first tab selected after the page click', async () => JSON.stringify(await selectedTabs(page)) === JSON.stringify([first]));

    // The window stays with the page's facility, even with a service on the bus again.
    service = await startNotifyd(t, bus);
    await typeInto(page, first, `${String.raw`printf '\033]9;rollback done\a'`}\n`);
    await eventually('the page showing the second one', async () => (await pageNotifications(page)).length === 2 || (await pageNotifications(page)));
    assert.equal((await pageNotifications(page))[1].body, 'rollback done');
    await sleep(1_000);
    assert.deepEqual(service.calls, [], 'nothing reached the service');
    // ...which the backend does reach when asked directly.
    await call(page, 'App.NotifyDesktop', ['probe', 'direct', 'korvane:probe', 0, '']);
    await eventually('the direct Notify', () => service.calls.length === 1 || service.calls);
    assert.equal(service.calls[0].body, 'direct');
  });
});

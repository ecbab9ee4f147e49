// Protected shells against the real sshd with real tmux and bash: a shell
// kept in tmux survives a link that drops and a deliberate disconnect, a
// tmux server that dies leaves a tab that says so and can start afresh, and
// sessions nobody shows are offered back, except those of another
// installation or with somebody attached.
//
// Terminal text is read from the emulator's buffer (window.__korvaneTerminals,
// exposed to pages loaded with window.__KORVANE_TEST__).

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { test } from 'node:test';
import { WAIT, addHost, eventually, keepingArtifacts, rawCall, shellTabIds, startWithPage, terminalTextOf } from './harness.mjs';
import { createAccount, startRelay, startSshd } from './sshd.mjs';

const isRoot = process.getuid?.() === 0;
let haveTmux = false;
try {
  execFileSync('tmux', ['-V'], { stdio: 'ignore' });
  haveTmux = true;
} catch {
  // skipped below
}
const skip = (!isRoot && 'needs root for the throwaway account') || (!haveTmux && 'needs tmux');

const textOf = terminalTextOf;

/** The highest "tick-N" the terminal shows. */
function lastTick(text) {
  let max = 0;
  for (const m of (text ?? '').matchAll(/tick-(\d+)/g)) max = Math.max(max, Number(m[1]));
  return max;
}

/** As the account on the host: tmux talks to the same server the protected shells use. */
function asAccount(account, ...args) {
  return execFileSync('runuser', ['-u', account.name, '--', ...args], { encoding: 'utf8', env: { PATH: process.env.PATH, HOME: account.home } });
}

async function setUp(t, { relay = false } = {}) {
  const sshd = await startSshd();
  t.after(() => sshd.stop());
  const account = await createAccount({ shell: '/bin/bash' });
  t.after(() => account.remove());
  const link = relay ? await startRelay(sshd.port) : null;
  if (link) t.after(() => link.stop());
  const { korvane, page, logs } = await startWithPage(t);
  await rawCall(page, 'App.AcceptHostKey', ['127.0.0.1', sshd.port, sshd.fingerprint]);
  if (link) await rawCall(page, 'App.AcceptHostKey', ['127.0.0.1', link.port, sshd.fingerprint]);
  await addHost(page, { name: 'lab', hostName: '127.0.0.1', port: link ? link.port : sshd.port, username: account.name, cachedTmux: 'yes' });
  return { sshd, account, relay: link, korvane, page, logs };
}

/** Opens the host and connects its first (plain) shell from the Overview. */
async function connectPlain(page, account) {
  await page.getByTestId('sidebar-host').filter({ hasText: 'lab' }).click({ timeout: WAIT });
  await page.getByTestId('overview-connect').click({ timeout: WAIT });
  const field = page.locator('input[type=password]').first();
  await field.fill(account.password, { timeout: WAIT });
  await field.press('Enter');
  await eventually('the plain shell connected', async () => {
    const ids = await shellTabIds(page);
    return ids.length === 1 && /\$ $/m.test((await textOf(page, ids[0])) ?? '');
  });
  return (await shellTabIds(page))[0];
}

/** The lock button, a name, Open: the new protected tab's id once its prompt shows. */
async function openProtected(page, name) {
  const before = await shellTabIds(page);
  await page.getByTestId('pane-new-protected').first().click({ timeout: WAIT });
  await page.getByTestId('name-session-input').fill(name, { timeout: WAIT });
  await page.getByTestId('name-session-input').press('Enter');
  let id = null;
  await eventually('the protected shell at a prompt', async () => {
    id = (await shellTabIds(page)).find((x) => !before.includes(x)) ?? null;
    return id !== null && /\$ $/m.test((await textOf(page, id)) ?? '');
  }, 30_000);
  return id;
}

async function typeInto(page, tabId, text) {
  await page.locator(`[data-testid="pane-tab"][data-tab-id="${tabId}"]`).click();
  await page.locator(`[data-testid="shell-view"][data-tab-id="${tabId}"] .xterm`).click();
  await page.keyboard.type(text);
}

test('a protected shell outlives a dropped link, a disconnect and, visibly, its tmux server', { skip, timeout: 240_000 }, async (t) => {
  const { account, relay, korvane, page, logs } = await setUp(t, { relay: true });
  await keepingArtifacts(t, 'protected-survives', { page, korvane: () => korvane, logs }, async () => {
    await connectPlain(page, account);
    const id = await openProtected(page, 'counter');
    // The session carries the name, and tmux names it after the tab.
    await eventually('the labelled session on the host', () => {
      const out = asAccount(account, 'tmux', 'list-sessions', '-F', '#{session_name}|#{@korvane_label}');
      return out.includes(`korvane-${id}|counter`) || out;
    });
    const tab = page.locator(`[data-testid="pane-tab"][data-tab-id="${id}"]`);
    assert.match(await tab.innerText(), /counter/);
    const freshChip = page.locator(`[data-testid="shell-view"][data-tab-id="${id}"] [data-testid="footer-session-fresh"]`);
    assert.equal(await freshChip.count(), 0, 'a new tab making its session is no news');
    assert.equal(((await textOf(page, id)) ?? '').includes('previous protected session is gone'), false);

    // A counting loop started before the cut.
    await typeInto(page, id, 'for i in $(seq 1 100000); do echo tick-$i; sleep 0.3; done\n');
    await eventually('the loop counting', async () => lastTick(await textOf(page, id)) >= 3);

    // The link drops: the ladder brings the tab back to the same session, whose loop kept counting.
    relay.cut();
    const atCut = lastTick(await textOf(page, id));
    await eventually('the first rung', async () => ((await textOf(page, id)) ?? '').includes('[Reconnecting… attempt 1/5]'));
    // tmux redraws its screen over the notices when it attaches again, so
    // the proof is the count: nothing arrives while the link is down.
    await eventually('counting on after the reconnect', async () => lastTick(await textOf(page, id)) > atCut + 10, 40_000);
    assert.equal(asAccount(account, 'tmux', 'list-sessions', '-F', '#{session_name}').trim().split('\n').length, 1, 'no second session was made');

    // A deliberate disconnect of the host: the tab stays, detached, and re-attaches only.
    await page.getByTestId('pane-tab').filter({ hasText: 'Overview' }).click();
    await page.getByTestId('overview-disconnect').click({ timeout: WAIT });
    await tab.click();
    await page.getByTestId('protected-detached').waitFor({ timeout: WAIT });
    const beforeAttach = lastTick(await textOf(page, id));
    await page.getByTestId('protected-reattach').click();
    await page.getByTestId('protected-detached').waitFor({ state: 'detached', timeout: 20_000 });
    await eventually('counting on after re-attaching', async () => lastTick(await textOf(page, id)) > beforeAttach + 3, 20_000);
    assert.equal(await page.getByTestId('protected-detached-error').count(), 0);

    // The tmux server dies on the host: the session has gone, and the tab says so.
    asAccount(account, 'tmux', 'kill-server');
    await page.getByTestId('protected-detached').waitFor({ timeout: 20_000 });
    await page.getByTestId('protected-reattach').click();
    await page.getByTestId('protected-detached-error').waitFor({ timeout: 30_000 });
    assert.match(await page.getByTestId('protected-detached-error').innerText(), /SSH_008|no longer exists/);
    assert.ok(((await textOf(page, id)) ?? '').includes(`tmux session korvane-${id} no longer exists`));

    // A fresh session under the same name, announced by the yellow line.
    await page.getByTestId('protected-fresh').click();
    await page.getByTestId('protected-detached').waitFor({ state: 'detached', timeout: 20_000 });
    await eventually('the fresh-session line', async () =>
      ((await textOf(page, id)) ?? '').includes('The previous protected session is gone — started a fresh one.'),
    );
    await freshChip.waitFor({ timeout: WAIT });
    const text = (await textOf(page, id)) ?? '';
    assert.equal(text.includes('korvane;'), false, 'no marker reaches the screen');
    await eventually('the new session on the host', () => asAccount(account, 'tmux', 'list-sessions', '-F', '#{session_name}').includes(`korvane-${id}`));
  });
});

test('sessions without a tab are offered back, but never one of another installation or one somebody uses', { skip, timeout: 180_000 }, async (t) => {
  const { account, korvane, page, logs } = await setUp(t);
  await keepingArtifacts(t, 'protected-orphans', { page, korvane: () => korvane, logs }, async () => {
    // Left on the host from earlier: one of ours, one another installation
    // made, and one that is nobody's business.
    const ours = randomUUID();
    const foreign = randomUUID();
    asAccount(account, 'tmux', 'new-session', '-d', '-s', `korvane-${ours}`);
    asAccount(account, 'tmux', 'new-session', '-d', '-s', `korvane-${foreign}`);
    asAccount(account, 'tmux', 'set-option', '-t', `=korvane-${foreign}:`, '@korvane_owner', 'another-installation');
    asAccount(account, 'tmux', 'new-session', '-d', '-s', 'not-ours');
    await connectPlain(page, account);

    // The Overview's panel lists both, the foreign one marked.
    await page.getByTestId('pane-tab').filter({ hasText: 'Overview' }).click();
    await page.getByTestId('tmux-refresh').click({ timeout: WAIT });
    const row = (uuid) => page.locator(`[data-testid="tmux-session-row"][data-uuid="${uuid}"]`);
    await row(ours).waitFor({ timeout: WAIT });
    assert.equal(await row(ours).getAttribute('data-foreign'), 'false');
    assert.equal(await row(foreign).getAttribute('data-foreign'), 'true');
    assert.equal(await page.locator('[data-testid="tmux-session-row"]').count(), 2, 'only our sessions are listed');

    // The workspace's banner counts only the one that may come back in bulk.
    await page.getByTestId('orphan-banner').waitFor({ timeout: WAIT });
    assert.match(await page.getByTestId('orphan-banner').innerText(), /^1 protected session/);

    // Restore all brings back ours only, attached in a tab named after it.
    await page.getByTestId('tmux-restore-all').click();
    await eventually('a tab for the restored session', async () => (await shellTabIds(page)).includes(ours));
    await eventually('the restored tab attached', async () => {
      const out = asAccount(account, 'tmux', 'list-sessions', '-F', '#{session_name}|#{session_attached}');
      return out.includes(`korvane-${ours}|1`) || out;
    }, 30_000);
    assert.equal((await shellTabIds(page)).includes(foreign), false, 'the foreign session stays where it is');
    assert.match(asAccount(account, 'tmux', 'list-sessions', '-F', '#{session_name}|#{session_attached}'), new RegExp(`korvane-${foreign}\\|0`));
    await eventually('the banner gone', async () => (await page.getByTestId('orphan-banner').count()) === 0);
  });
});

// A new user's first connection, as they live it, against the real korvane
// in browser mode and a private sshd: add a host in the new-connection
// window, open it from the sidebar, connect from its Overview, answer the
// password and host-key prompts, and work in the terminal.
//
// The terminal's text is read from its buffer (the WebGL renderer draws no
// text into the page): the page exposes it to tests that set
// window.__KORVANE_TEST__ before it loads.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { WAIT, addHost, eventually, keepingArtifacts, rawCall, sleep, startWithPage, tempHome } from './harness.mjs';
import { createAccount, startRelay, startSshd } from './sshd.mjs';

const isRoot = process.getuid?.() === 0;

async function terminalText(page, index = 0) {
  return page.evaluate((i) => {
    const t = window.__korvaneTerminals;
    const id = t?.ids()[i];
    return id ? t.text(id) : null;
  }, index);
}

async function terminalCount(page) {
  return page.evaluate(() => window.__korvaneTerminals?.ids().length ?? 0);
}

async function terminalSize(page) {
  return page.evaluate(() => {
    const t = window.__korvaneTerminals;
    const id = t?.ids()[0];
    return id ? t.size(id) : null;
  });
}

/** Types a command and waits until the terminal shows a line matching `want` after it. */
async function run(page, command, want, index = 0) {
  const before = (await terminalText(page, index)) ?? '';
  await page.keyboard.type(`${command}\n`);
  let seen = '';
  await eventually(`"${command}" printed ${want}`, async () => {
    const now = (await terminalText(page, index)) ?? '';
    seen = now.slice(Math.max(0, before.trimEnd().length));
    return want.test(seen) || seen.slice(-200);
  });
  return seen.match(want);
}

test('a new host: add, open, connect through the prompts, work in the terminal', { skip: !isRoot && 'needs root for the throwaway account', timeout: 180_000 }, async (t) => {
  const { sshd, account } = await peers(t);
  const { korvane, context, page, logs } = await setUp(t);

  await keepingArtifacts(t, 'new-host-path', { page, korvane: () => korvane, logs }, async () => {
    await page.goto(korvane.url);
    await page.getByTestId('first-run-hint').waitFor({ timeout: WAIT });

    // The new-connection window: fill in the host and save; it closes itself.
    const [editor] = await Promise.all([context.waitForEvent('page'), page.getByTestId('first-run-add').click()]);
    await editor.getByTestId('editor-name').fill('lab');
    await editor.getByTestId('editor-host').fill(' 127.0.0.1 ');
    await editor.getByTestId('editor-port').fill(String(sshd.port));
    await editor.getByTestId('editor-username').fill(account.name);
    // It may be gone before the click returns.
    const closed = editor.waitForEvent('close', { timeout: WAIT });
    await editor.getByTestId('editor-save').click();
    await closed;

    // The main window lists it; opening it shows its Overview.
    const row = page.getByTestId('sidebar-host').filter({ hasText: 'lab' });
    await row.waitFor({ timeout: WAIT });
    await row.click();
    await page.getByTestId('overview-connect').click({ timeout: WAIT });

    // No password is stored: it is asked first (nothing is dialled without one).
    const password = page.locator('input[type=password]').first();
    await password.fill(account.password, { timeout: WAIT });
    await password.press('Enter');

    // The server's key is unknown: its fingerprint is shown before anything is trusted.
    const prompt = page.getByRole('dialog');
    await prompt.getByText(sshd.fingerprint).waitFor({ timeout: WAIT });
    await prompt.getByText('Trust and Connect').click();

    // The shell: typed input reaches it and its output is read back from the buffer.
    await eventually('the remote prompt', async () => /\$ $/m.test((await terminalText(page)) ?? ''));
    await page.locator('.xterm').first().click();
    assert.equal((await run(page, 'echo $((6*7))', /^42$/m))[0], '42');

    // The remote terminal has the size the terminal was fitted to, also after the window changes size.
    for (const viewport of [null, { width: 1000, height: 640 }]) {
      if (viewport) {
        const before = await terminalSize(page);
        await page.setViewportSize(viewport);
        await eventually('the terminal refitted', async () => JSON.stringify(await terminalSize(page)) !== JSON.stringify(before));
        await sleep(500); // the resize reaches the remote side
      }
      const grid = await terminalSize(page);
      const m = await run(page, 'stty size', /^(\d+) (\d+)$/m);
      assert.deepEqual({ rows: Number(m[1]), cols: Number(m[2]) }, { rows: grid.rows, cols: grid.cols });
    }
  });
});

/** The private sshd and a throwaway account on it, ended with the test. */
async function peers(t) {
  const sshd = await startSshd();
  t.after(() => sshd.stop());
  const account = await createAccount();
  t.after(() => account.remove());
  return { sshd, account };
}

/** korvane on a fresh home with its main page open (terminal buffers readable). */
const setUp = startWithPage;


/** Opens the host from the sidebar and connects from its Overview, answering the prompts. */
async function connect(page, { name, password, trust }) {
  await page.getByTestId('sidebar-host').filter({ hasText: name }).click({ timeout: WAIT });
  await page.getByTestId('overview-connect').click({ timeout: WAIT });
  const field = page.locator('input[type=password]').first();
  await field.fill(password, { timeout: WAIT });
  await field.press('Enter');
  if (trust) await page.getByRole('dialog').getByText('Trust and Connect').click({ timeout: WAIT });
  await eventually('the remote prompt', async () => /\$ $/m.test((await terminalText(page)) ?? ''));
  await page.locator('.xterm').first().click();
}

test('more tabs share the connection; a dropped link comes back; exit 0 does not', { skip: !isRoot && 'needs root for the throwaway account', timeout: 180_000 }, async (t) => {
  const { sshd, account } = await peers(t);
  const relay = await startRelay(sshd.port);
  t.after(() => relay.stop());
  const { korvane, page, logs } = await setUp(t);
  await keepingArtifacts(t, 'shared-and-reconnect', { page, korvane: () => korvane, logs }, async () => {
    await addHost(page, { name: 'lab', hostName: '127.0.0.1', port: relay.port, username: account.name });
    await connect(page, { name: 'lab', password: account.password, trust: true });

    // A second tab: no prompt, and no second login on the server.
    await page.getByTestId('pane-new-terminal').first().click();
    await eventually('a second terminal', async () => (await terminalCount(page)) === 2);
    await eventually('the second prompt', async () => /\$ $/m.test((await terminalText(page, 1)) ?? ''));
    assert.equal(await page.getByRole('dialog').count(), 0, 'no prompt for the second tab');
    const logins = (await sshd.log()).match(/Accepted password/g) ?? [];
    assert.equal(logins.length, 1, 'both tabs share one connection');
    assert.equal(relay.links(), 1);

    // The link drops: the tab says so, climbs the ladder and works again.
    const firstId = await page.evaluate(() => window.__korvaneTerminals.ids()[0]);
    await page.locator(`[data-testid="pane-tab"][data-tab-id="${firstId}"]`).click();
    const firstTerminal = page.locator(`[data-testid="shell-view"][data-tab-id="${firstId}"] .xterm`);
    await firstTerminal.click();
    relay.cut();
    await eventually('the closed notice', async () => ((await terminalText(page)) ?? '').includes('[Connection closed]'));
    await eventually('the first rung', async () => ((await terminalText(page)) ?? '').includes('[Reconnecting… attempt 1/5]'));
    await eventually(
      'a new prompt after the reconnect',
      async () => /\[Reconnecting… attempt 1\/5\][\s\S]*\$ $/m.test((await terminalText(page)) ?? ''),
      30_000,
    );
    await firstTerminal.click();
    await run(page, 'echo back-$((40+2))', /^back-42$/m);

    // exit 0 typed by the user ends the connection; nothing reconnects it.
    await page.keyboard.type('exit 0\n');
    const count = (text, what) => text.split(what).length - 1;
    await eventually('the second closed notice', async () => count((await terminalText(page)) ?? '', '[Connection closed]') === 2);
    await sleep(4_000); // longer than the first rung of the ladder
    const after = (await terminalText(page)) ?? '';
    assert.equal(count(after, '[Reconnecting'), 1, 'an exit the user typed does not reconnect');
  });
});

test('a changed host key is shown with both fingerprints and trusted only on request', { skip: !isRoot && 'needs root for the throwaway account', timeout: 180_000 }, async (t) => {
  const { sshd, account } = await peers(t);
  const { korvane, page, logs } = await setUp(t);
  await keepingArtifacts(t, 'changed-key', { page, korvane: () => korvane, logs }, async () => {
    const old = sshd.fingerprint;
    await rawCall(page, 'App.AcceptHostKey', ['127.0.0.1', sshd.port, old]);
    await sshd.restart({ newHostKey: true });
    await addHost(page, { name: 'moved', hostName: '127.0.0.1', port: sshd.port, username: account.name });
    await page.getByTestId('sidebar-host').filter({ hasText: 'moved' }).click({ timeout: WAIT });
    await page.getByTestId('overview-connect').click({ timeout: WAIT });
    const field = page.locator('input[type=password]').first();
    await field.fill(account.password, { timeout: WAIT });
    await field.press('Enter');

    const dialog = page.getByRole('dialog');
    await dialog.getByText('Host Key Changed').waitFor({ timeout: WAIT });
    await dialog.getByText(old).waitFor();
    await dialog.getByText(sshd.fingerprint).waitFor();
    assert.equal((await sshd.log()).includes('Accepted password'), false, 'nothing logs in before the new key is accepted');
    await dialog.getByText('Accept the new key').click();
    await eventually('the remote prompt', async () => /\$ $/m.test((await terminalText(page)) ?? ''));
  });
});

test('six tabs of a key host need one passphrase: one prompt, one answer resumes them all; quitting counts them', { skip: !isRoot && 'needs root for the throwaway account', timeout: 180_000 }, async (t) => {
  const { sshd, account } = await peers(t);
  // A passphrase-protected key the account accepts.
  const { execFileSync } = await import('node:child_process');
  const keyDir = await tempHome(t);
  const keyPath = `${keyDir}/id_ed25519`;
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', 'open sesame', '-C', 'e2e', '-f', keyPath]);
  execFileSync('install', ['-d', '-m', '700', '-o', account.name, '-g', account.name, `${account.home}/.ssh`]);
  execFileSync('install', ['-m', '600', '-o', account.name, '-g', account.name, `${keyPath}.pub`, `${account.home}/.ssh/authorized_keys`]);

  const { korvane, page, logs } = await setUp(t);
  await keepingArtifacts(t, 'passphrase-six-tabs', { page, korvane: () => korvane, logs }, async () => {
    await rawCall(page, 'App.AcceptHostKey', ['127.0.0.1', sshd.port, sshd.fingerprint]);
    await addHost(page, { name: 'keyed', hostName: '127.0.0.1', port: sshd.port, username: account.name, authMethod: 'key', keyPath });
    await page.getByTestId('sidebar-host').filter({ hasText: 'keyed' }).click({ timeout: WAIT });
    // The first shell from the Overview ("+" needs a connection of the host),
    // then five more from the tab strip's "+" in one go, under the prompt.
    await page.getByTestId('overview-connect').click({ timeout: WAIT });
    await eventually('"+" enabled by the first connection', () =>
      page.evaluate(() => document.querySelector('[data-testid="pane-new-terminal"]')?.disabled === false),
    );
    await page.evaluate(() => {
      const plus = document.querySelector('[data-testid="pane-new-terminal"]');
      for (let i = 0; i < 5; i++) plus.click();
    });
    await eventually('six terminals', async () => (await terminalCount(page)) === 6);

    // One prompt for the one key.
    const input = page.getByTestId('passphrase-prompt-input');
    await input.waitFor({ timeout: WAIT });
    assert.equal(await page.getByTestId('passphrase-prompt-input').count(), 1);
    await input.fill('open sesame');
    await input.press('Enter');
    await eventually(
      'all six shells at a prompt',
      async () => {
        for (let i = 0; i < 6; i++) if (!/\$ $/m.test((await terminalText(page, i)) ?? '')) return `tab ${i} not ready`;
        return true;
      },
      30_000,
    );
    assert.equal(await page.getByTestId('passphrase-prompt-input').count(), 0, 'no second prompt');

    // Quit asks first and counts the live shells; Cancel leaves them working.
    await page.getByTestId('titlebar-quit').click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('You have 6 active connection(s). They will be closed.').waitFor({ timeout: WAIT });
    await dialog.getByText('Cancel').click();
    // The shown tab (the last one opened) still works.
    await page.locator('.xterm:visible').first().click();
    await page.keyboard.type('echo still-$((7*6))\n');
    await eventually('the shown shell answered', async () => {
      for (let i = 0; i < 6; i++) if (/^still-42$/m.test((await terminalText(page, i)) ?? '')) return true;
      return false;
    });
  });
});

test('split, drag a tab into the other pane, zoom and close: the layout is right at every step', { skip: !isRoot && 'needs root for the throwaway account', timeout: 180_000 }, async (t) => {
  const { sshd, account } = await peers(t);
  const { korvane, page, logs } = await setUp(t);
  // Which tabs (by their label) each pane holds, left to right / top to bottom.
  const layout = () =>
    page.$$eval('[data-testid="pane-leaf"]', (leaves) =>
      leaves.map((leaf) =>
        [...leaf.querySelectorAll('[data-testid="pane-tab"]')].map((tab) => tab.textContent.replace('×', '').trim()),
      ),
    );
  await keepingArtifacts(t, 'panes', { page, korvane: () => korvane, logs }, async () => {
    await addHost(page, { name: 'panes', hostName: '127.0.0.1', port: sshd.port, username: account.name });
    await connect(page, { name: 'panes', password: account.password, trust: true });
    assert.deepEqual(await layout(), [['Overview', 'panes']]);

    // Split right: a new pane with a new shell of the same connection.
    await page.getByTestId('pane-split-right').first().click();
    // Its tab reads "Terminal" until the shell is up, then the host's name.
    await eventually('two panes, the new shell connected', async () => {
      const now = JSON.stringify(await layout());
      return now === JSON.stringify([['Overview', 'panes'], ['panes']]) || now;
    });

    // Drag the Overview tab into the middle of the right pane.
    const overview = page.getByTestId('pane-tab').filter({ hasText: 'Overview' });
    const rightBody = page.getByTestId('pane-body').nth(1);
    await overview.dragTo(rightBody);
    await eventually('the Overview moved', async () => JSON.stringify(await layout()) === JSON.stringify([['panes'], ['panes', 'Overview']]));

    // Zoom the right pane: the left one is hidden, not gone.
    await page.getByTestId('pane-zoom').nth(1).click();
    await eventually('zoomed', async () => (await page.getByTestId('pane-leaf').first().isHidden()) === true);
    assert.equal((await layout()).length, 2);
    await page.getByTestId('pane-zoom').nth(1).click();
    await eventually('unzoomed', async () => (await page.getByTestId('pane-leaf').first().isVisible()) === true);

    // Close the right pane: its tabs move to the end of the pane that stays.
    await page.getByTestId('pane-close').nth(1).click();
    await eventually('one pane', async () => (await layout()).length === 1);
    assert.deepEqual(await layout(), [['panes', 'panes', 'Overview']]);
  });
});

test('twenty hosts failing at once give one merged notice naming eight and "and 12 more"', { timeout: 180_000 }, async (t) => {
  const { freePort } = await import('./sshd.mjs');
  const closed = await freePort(); // nothing listens there
  const { korvane, page, logs } = await setUp(t);
  await keepingArtifacts(t, 'twenty-hosts', { page, korvane: () => korvane, logs }, async () => {
    for (let i = 1; i <= 20; i++) {
      const reply = await rawCall(page, 'App.CreateHost', [
        { id: 0, name: `h${String(i).padStart(2, '0')}`, hostName: '127.0.0.1', port: closed, username: 'nobody', authMethod: 'password', passwordHash: 'not-needed', autoConnect: true, useAgent: false, x11Forwarding: false, sortOrder: i, createdAt: '', updatedAt: '' },
      ]);
      assert.equal(reply.error, undefined, JSON.stringify(reply.error));
    }
    // At start every auto-connect host connects at once; all twenty are refused.
    await page.reload();
    const toast = page.getByTestId('toast');
    await eventually('one notice counting twenty', async () => (await toast.count()) === 1 && (await page.getByTestId('toast-count').textContent()) === '×20', 30_000);
    await page.getByTestId('toast-hosts-toggle').click();
    const hosts = await page.getByTestId('toast-hosts').locator('li').allTextContents();
    assert.equal(hosts.length, 9, hosts.join(', '));
    assert.equal(hosts.at(-1), 'and 12 more');
    assert.equal(new Set(hosts.slice(0, 8)).size, 8);
  });
});

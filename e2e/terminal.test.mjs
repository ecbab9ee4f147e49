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
import { WAIT, eventually, openContext, saveFailureArtifacts, sleep, startKorvane, tempHome } from './harness.mjs';
import { createAccount, startSshd } from './sshd.mjs';

const isRoot = process.getuid?.() === 0;

async function terminalText(page) {
  return page.evaluate(() => {
    const t = window.__korvaneTerminals;
    const id = t?.ids()[0];
    return id ? t.text(id) : null;
  });
}

async function terminalSize(page) {
  return page.evaluate(() => {
    const t = window.__korvaneTerminals;
    const id = t?.ids()[0];
    return id ? t.size(id) : null;
  });
}

/** Types a command and waits until the terminal shows a line matching `want` after it. */
async function run(page, command, want) {
  const before = (await terminalText(page)) ?? '';
  await page.keyboard.type(`${command}\n`);
  let seen = '';
  await eventually(`"${command}" printed ${want}`, async () => {
    const now = (await terminalText(page)) ?? '';
    seen = now.slice(Math.max(0, before.trimEnd().length));
    return want.test(seen) || seen.slice(-200);
  });
  return seen.match(want);
}

test('a new host: add, open, connect through the prompts, work in the terminal', { skip: !isRoot && 'needs root for the throwaway account', timeout: 180_000 }, async (t) => {
  const sshd = await startSshd();
  t.after(() => sshd.stop());
  const account = await createAccount();
  t.after(() => account.remove());
  const home = await tempHome(t);
  const korvane = await startKorvane({ home });
  t.after(() => korvane.stop());
  const { context, page, logs } = await openContext(t);
  await context.addInitScript(() => {
    window.__KORVANE_TEST__ = true;
  });

  try {
    await page.goto(korvane.url);
    await page.getByTestId('first-run-hint').waitFor({ timeout: WAIT });

    // The new-connection window: fill in the host and save; it closes itself.
    const [editor] = await Promise.all([context.waitForEvent('page'), page.getByTestId('first-run-add').click()]);
    await editor.getByTestId('editor-name').fill('lab');
    await editor.getByTestId('editor-host').fill(' 127.0.0.1 ');
    await editor.getByTestId('editor-port').fill(String(sshd.port));
    await editor.getByTestId('editor-username').fill(account.name);
    await editor.getByTestId('editor-save').click();
    await editor.waitForEvent('close', { timeout: WAIT });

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
  } catch (e) {
    const saved = await saveFailureArtifacts('new-host-path', { page, logs: { korvane: korvane.output(), console: logs.join('\n') } });
    t.diagnostic(`kept: ${saved.join(', ')}`);
    throw e;
  }
});

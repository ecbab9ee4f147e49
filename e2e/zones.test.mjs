// Shell integration end to end, against the real sshd with real bash and
// zsh: installed from the host-settings window over the live session, a new
// shell marks its commands, the terminal shows a chevron per command coloured
// by its exit status, and a chevron's menu runs the command again.
//
// Terminal text is read from the emulator's buffer (window.__korvaneTerminals,
// exposed to pages loaded with window.__KORVANE_TEST__).

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { writeFile } from 'node:fs/promises';
import { test } from 'node:test';
import { WAIT, addHost, eventually, keepingArtifacts, rawCall, shellTabIds, startWithPage, terminalTextOf } from './harness.mjs';
import { createAccount, startSshd } from './sshd.mjs';

const isRoot = process.getuid?.() === 0;

const textOf = terminalTextOf;

const PROMPT = /[$%#] $/m;

/** Types a command into the tab and waits until `want` shows after it. */
async function run(page, tabId, command, want) {
  const before = ((await textOf(page, tabId)) ?? '').trimEnd().length;
  await page.keyboard.type(`${command}\n`);
  await eventually(`"${command}" printed ${want}`, async () => {
    const seen = ((await textOf(page, tabId)) ?? '').slice(before);
    return (want.test(seen) && PROMPT.test(seen)) || seen.slice(-200);
  });
}

/** Lines of the terminal that are exactly `line`. */
async function linesEqual(page, tabId, line) {
  return ((await textOf(page, tabId)) ?? '').split('\n').filter((l) => l.trimEnd() === line).length;
}

for (const shell of ['bash', 'zsh']) {
  const path = `/usr/bin/${shell}`;
  const skip = (!isRoot && 'needs root for the throwaway account') || (!existsSync(path) && `needs ${shell}`);

  test(`${shell}: shell integration installed from the settings window marks commands, and a chevron runs one again`, { skip, timeout: 180_000 }, async (t) => {
    const sshd = await startSshd();
    t.after(() => sshd.stop());
    const account = await createAccount({ shell: path });
    t.after(() => account.remove());
    // What a new account gets on Debian: a login bash reads .bashrc through .profile.
    await writeFile(`${account.home}/.profile`, '[ -n "$BASH_VERSION" ] && [ -f "$HOME/.bashrc" ] && . "$HOME/.bashrc"\n');
    // zsh: the rc file lives in a ZDOTDIR that does not exist yet.
    if (shell === 'zsh') await writeFile(`${account.home}/.zshenv`, `export ZDOTDIR="$HOME/.config/zsh-dots"\n`);
    execFileSync('chown', ['-R', `${account.name}:${account.name}`, account.home]);

    const { korvane, context, page, logs } = await startWithPage(t);
    await keepingArtifacts(t, `zones-${shell}`, { page, korvane: () => korvane, logs }, async () => {
      await rawCall(page, 'App.AcceptHostKey', ['127.0.0.1', sshd.port, sshd.fingerprint]);
      await addHost(page, { name: 'lab', hostName: '127.0.0.1', port: sshd.port, username: account.name });

      // A first shell: the live session the settings window works over.
      await page.getByTestId('sidebar-host').filter({ hasText: 'lab' }).click({ timeout: WAIT });
      await page.getByTestId('overview-connect').click({ timeout: WAIT });
      const field = page.locator('input[type=password]').first();
      await field.fill(account.password, { timeout: WAIT });
      await field.press('Enter');
      await eventually('the first shell connected', async () => (await shellTabIds(page)).length === 1);
      await eventually('the first shell live', async () => ((await textOf(page, (await shellTabIds(page))[0])) ?? '').length > 0);

      // Install from the host-settings window.
      await page.getByTestId('pane-tab').filter({ hasText: 'Overview' }).click();
      const [settings] = await Promise.all([context.waitForEvent('page'), page.getByTestId('overview-edit').click()]);
      await settings.getByTestId('editor-tab-shellIntegration').click({ timeout: WAIT });
      await settings.getByTestId('si-install').click({ timeout: WAIT });
      await eventually('installed', async () => (await settings.getByTestId('si-remove').count()) === 1 || (await settings.getByTestId('si-status').innerText()));
      const rc = shell === 'bash' ? `${account.home}/.bashrc` : `${account.home}/.config/zsh-dots/.zshrc`;
      assert.match(await settings.getByTestId('si-rcfile').innerText(), new RegExp(rc.replace(/[.]/g, '\\.')));
      await settings.close();

      // A new shell picks it up.
      const before = await shellTabIds(page);
      await page.getByTestId('pane-new-terminal').first().click();
      let id = null;
      await eventually('the new shell at a prompt', async () => {
        id = (await shellTabIds(page)).find((x) => !before.includes(x)) ?? null;
        return id !== null && PROMPT.test((await textOf(page, id)) ?? '');
      });
      const view = page.locator(`[data-testid="shell-view"][data-tab-id="${id}"]`);
      await view.locator('.xterm').click();
      await run(page, id, 'true', /true/);
      await run(page, id, 'false', /false/);
      await run(page, id, 'echo zone-$((40+2))', /^zone-42$/m);
      const chevrons = view.locator('[data-testid="zone-chevron"]');
      await eventually('three chevrons', async () => (await chevrons.count()) >= 3 || `${await chevrons.count()} chevrons`);
      const states = await chevrons.evaluateAll((els) => els.map((e) => e.getAttribute('data-state')));
      assert.deepEqual(states.slice(-3), ['ok', 'err', 'ok'], `chevron states ${states}`);

      // Re-run the last command from its chevron's menu.
      assert.equal(await linesEqual(page, id, 'zone-42'), 1);
      await chevrons.last().click();
      await page.getByTestId('zone-menu-rerun').click({ timeout: WAIT });
      await eventually('the command ran again', async () => (await linesEqual(page, id, 'zone-42')) === 2);
      await eventually('a fourth chevron', async () => (await chevrons.count()) >= 4);
    });
  });
}

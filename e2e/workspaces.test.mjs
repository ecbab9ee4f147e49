// Layouts that come back, against the real sshd with real tmux and bash: two
// hosts (two saved entries for the same server) connect at start with their
// last-session layouts (split panes, plain shells in their directories, a
// notes, a files and an overview tab); a protected shell is added; Quit runs
// the quit flow; a second start on the same HOME brings both workspaces back
// with the same panes, the plain shells in their directories and the
// protected shell re-attached to its tmux session (its screen still shows a
// line written before the quit). A layout saved by name from the
// host-settings window is applied from there, and after a disconnect the
// leftover never replaces the snapshot.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { test } from 'node:test';
import { WAIT, eventually, openContext, rawCall, shellTabIds, sleep, startKorvane, tempHome, terminalTextOf } from './harness.mjs';
import { createAccount, startSshd } from './sshd.mjs';

const isRoot = process.getuid?.() === 0;
let haveTmux = false;
try {
  execFileSync('tmux', ['-V'], { stdio: 'ignore' });
  haveTmux = true;
} catch {
  // skipped below
}
const skip = (!isRoot && 'needs root for the throwaway account') || (!haveTmux && 'needs tmux');

/** The panes of a host's workspace as the page shows them: per leaf, its tab kinds. */
function leavesOf(page, hostId) {
  return page.evaluate((id) => {
    const ws = document.querySelector(`[data-testid="host-workspace"][data-host-id="${id}"]`);
    if (!ws) return null;
    return [...ws.querySelectorAll('[data-testid="pane-leaf"]')].map((leaf) =>
      [...leaf.querySelectorAll('[data-testid="pane-tab"]')].map((t) => t.getAttribute('data-kind')).join(','),
    );
  }, hostId);
}

/** Shell tab ids of one host's workspace. */
function shellsOf(page, hostId) {
  return page.evaluate(
    (id) =>
      [...document.querySelectorAll(`[data-testid="host-workspace"][data-host-id="${id}"] [data-testid="shell-view"]`)].map((e) =>
        e.getAttribute('data-tab-id'),
      ),
    hostId,
  );
}

async function typeInto(page, hostId, tabId, text) {
  await page.getByTestId('sidebar-host').filter({ hasText: hostId === 'alpha' ? 'alpha' : 'beta' }).click();
  await page.locator(`[data-testid="pane-tab"][data-tab-id="${tabId}"]`).click();
  await page.locator(`[data-testid="shell-view"][data-tab-id="${tabId}"] .xterm`).click();
  await page.keyboard.type(text);
}

const atPrompt = async (page, id) => /\$ $/m.test((await terminalTextOf(page, id)) ?? '');

function snapshotOf(home, hostId) {
  try {
    const file = JSON.parse(readFileSync(join(home, '.config/korvane/layouts', `host-${hostId}.json`), 'utf8'));
    return file.workspaces.find((w) => w.isLastSession) ?? null;
  } catch {
    return null;
  }
}

async function openMain(t, korvane) {
  const { context, page, logs } = await openContext(t);
  await context.addInitScript(() => {
    window.__KORVANE_TEST__ = true;
  });
  await page.goto(korvane.url);
  return { context, page, logs };
}

test('both workspaces come back after Quit; named layouts apply; a disconnect keeps the snapshot', { skip, timeout: 300_000 }, async (t) => {
  const sshd = await startSshd();
  t.after(() => sshd.stop());
  const account = await createAccount({ shell: '/bin/bash' });
  t.after(() => account.remove());
  const dirs = { a1: join(account.home, 'alpha-one'), a2: join(account.home, 'alpha-two'), b: join(account.home, 'beta-dir') };
  for (const dir of Object.values(dirs)) {
    mkdirSync(dir);
    execFileSync('chown', [`${account.name}:${account.name}`, dir]);
  }
  const home = await tempHome(t);
  let korvane = await startKorvane({ home });
  t.after(() => korvane.stop());
  let { page, logs, context } = await openMain(t, korvane);
  const dump = () => `\n--- korvane ---\n${korvane.output().slice(-4000)}\n--- console ---\n${logs.slice(-60).join('\n')}`;

  try {
    await rawCall(page, 'App.AcceptHostKey', ['127.0.0.1', sshd.port, sshd.fingerprint]);
    const hosts = {};
    for (const name of ['alpha', 'beta']) {
      const reply = await rawCall(page, 'App.CreateHost', [
        {
          id: 0,
          name,
          hostName: '127.0.0.1',
          port: sshd.port,
          username: account.name,
          authMethod: 'password',
          passwordHash: account.password,
          autoConnect: true,
          cachedTmux: 'yes',
          useAgent: false,
          x11Forwarding: false,
          sortOrder: name === 'alpha' ? 0 : 1,
          createdAt: '',
          updatedAt: '',
        },
      ]);
      assert.equal(reply.error, undefined, JSON.stringify(reply.error));
      hosts[name] = reply.result.id;
    }
    // The layouts the first start restores (as a quit before it would have left them).
    const seeds = {
      alpha: {
        kind: 'split',
        direction: 'h',
        ratio: 50,
        children: [
          { kind: 'leaf', tabs: [{ kind: 'shell', label: 'one', cwd: dirs.a1 }, { kind: 'notes', label: 'Notes' }] },
          {
            kind: 'split',
            direction: 'v',
            ratio: 60,
            children: [
              { kind: 'leaf', tabs: [{ kind: 'shell', label: 'two', cwd: dirs.a2 }] },
              { kind: 'leaf', tabs: [{ kind: 'files', label: 'Files', root: account.home }] },
            ],
          },
        ],
      },
      beta: {
        kind: 'split',
        direction: 'v',
        ratio: 50,
        children: [
          { kind: 'leaf', tabs: [{ kind: 'shell', label: 'three', cwd: dirs.b }] },
          { kind: 'leaf', tabs: [{ kind: 'overview', label: 'Overview' }, { kind: 'notes', label: 'Notes' }], activeIndex: 1 },
        ],
      },
    };
    for (const name of ['alpha', 'beta']) {
      const reply = await rawCall(page, 'App.SaveLastSessionWorkspace', [hosts[name], seeds[name]]);
      assert.equal(reply.error, undefined, JSON.stringify(reply.error));
    }
    await page.reload();

    // First start: both hosts connect into their layouts.
    await eventually('three plain shells at a prompt', async () => {
      const ids = await shellTabIds(page);
      if (ids.length !== 3) return ids.length;
      for (const id of ids) if (!(await atPrompt(page, id))) return false;
      return true;
    }, 60_000);
    assert.deepEqual(await leavesOf(page, hosts.alpha), ['shell,notes', 'shell', 'sftp']);
    assert.deepEqual(await leavesOf(page, hosts.beta), ['shell', 'overview,notes']);

    // Each plain shell started in its saved directory.
    const alphaShells = await shellsOf(page, hosts.alpha);
    const [betaShell] = await shellsOf(page, hosts.beta);
    const wantDirs = [
      ['alpha', alphaShells[0], dirs.a1],
      ['alpha', alphaShells[1], dirs.a2],
      ['beta', betaShell, dirs.b],
    ];
    for (const [host, id, dir] of wantDirs) {
      await typeInto(page, host, id, 'echo "at:${PWD##*/}"\n');
      await eventually(`the shell in ${dir}`, async () => ((await terminalTextOf(page, id)) ?? '').includes(`at:${basename(dir)}`));
    }

    // A protected shell in alpha, with a line to find again after the quit.
    await page.getByTestId('sidebar-host').filter({ hasText: 'alpha' }).click();
    const before = await shellsOf(page, hosts.alpha);
    await page.locator(`[data-testid="host-workspace"][data-host-id="${hosts.alpha}"] [data-testid="pane-new-protected"]`).first().click({ timeout: WAIT });
    await page.getByTestId('name-session-input').fill('keeper', { timeout: WAIT });
    await page.getByTestId('name-session-input').press('Enter');
    let keeper = null;
    await eventually('the protected shell at a prompt', async () => {
      keeper = (await shellsOf(page, hosts.alpha)).find((x) => !before.includes(x)) ?? null;
      return keeper !== null && (await atPrompt(page, keeper));
    }, 30_000);
    await typeInto(page, 'alpha', keeper, 'echo "kept-$((6*7))-line"\n');
    await eventually('the marker in the protected shell', async () => ((await terminalTextOf(page, keeper)) ?? '').includes('kept-42-line'));
    const alphaLeaves = await leavesOf(page, hosts.alpha);
    assert.equal(alphaLeaves.join('|').split('shell').length - 1, 3, `three shells in alpha: ${alphaLeaves}`);

    // Quit through the quit flow: the layouts are saved, the program ends.
    const exited = new Promise((r) => korvane.proc.once('exit', r));
    await page.getByTestId('titlebar-quit').click();
    await page.getByTestId('quit-dialog-confirm').click({ timeout: WAIT });
    await Promise.race([exited, sleep(20_000).then(() => assert.fail('korvane did not end after Quit'))]);
    const saved = snapshotOf(home, hosts.alpha);
    assert.ok(saved, 'alpha has a snapshot');
    assert.ok(JSON.stringify(saved.paneTree).includes(`"tabUUID":"${keeper}"`), 'the protected shell is in the snapshot');
    await context.close();

    // Second start on the same HOME.
    korvane = await startKorvane({ home });
    ({ page, logs, context } = await openMain(t, korvane));
    await eventually('four shells back, the protected one under its id', async () => {
      const ids = await shellTabIds(page);
      if (ids.length !== 4 || !ids.includes(keeper)) return ids;
      for (const id of ids) if (id !== keeper && !(await atPrompt(page, id))) return false;
      return true;
    }, 60_000);
    assert.deepEqual(await leavesOf(page, hosts.alpha), alphaLeaves);
    assert.deepEqual(await leavesOf(page, hosts.beta), ['shell', 'overview,notes']);
    await eventually('the re-attached session shows the line from before the quit', async () =>
      ((await terminalTextOf(page, keeper)) ?? '').includes('kept-42-line'), 30_000);
    const sessions = execFileSync('runuser', ['-u', account.name, '--', 'tmux', 'list-sessions', '-F', '#{session_name}'], {
      encoding: 'utf8',
      env: { PATH: process.env.PATH, HOME: account.home },
    });
    assert.equal(sessions.trim(), `korvane-${keeper}`, 'the same tmux session, no second one');
    const plainAlpha = (await shellsOf(page, hosts.alpha)).filter((id) => id !== keeper);
    const [betaAgain] = await shellsOf(page, hosts.beta);
    for (const [host, id, dir] of [
      ['alpha', plainAlpha[0], dirs.a1],
      ['alpha', plainAlpha[1], dirs.a2],
      ['beta', betaAgain, dirs.b],
    ]) {
      await typeInto(page, host, id, 'echo "at:${PWD##*/}"\n');
      await eventually(`back in ${dir}`, async () => ((await terminalTextOf(page, id)) ?? '').includes(`at:${basename(dir)}`));
    }

    // A named layout, saved and applied from the host-settings window.
    const settings = await context.newPage();
    await settings.goto(new URL(`/?win=host-settings&host=${hosts.beta}&view=layouts`, korvane.url).toString());
    await settings.getByTestId('layouts-panel').waitFor({ timeout: WAIT });
    await settings.getByTestId('layout-save-current').click();
    await settings.getByTestId('layout-name').fill('evening');
    await settings.getByTestId('layout-save-confirm').click();
    await settings.locator('[data-testid="layout-row"][data-name="evening"]').waitFor({ timeout: WAIT });
    // The user closes the notes tab of beta, then applies the saved layout.
    await page.getByTestId('sidebar-host').filter({ hasText: 'beta' }).click();
    const notes = page.locator(`[data-testid="host-workspace"][data-host-id="${hosts.beta}"] [data-testid="pane-tab"][data-kind="notes"]`);
    await notes.click();
    await notes.getByTestId('pane-tab-close').click();
    await eventually('notes closed', async () => JSON.stringify(await leavesOf(page, hosts.beta)) === JSON.stringify(['shell', 'overview']));
    await settings.locator('[data-testid="layout-row"][data-name="evening"] [data-testid="layout-apply"]').click();
    await eventually('the layout applied', async () => JSON.stringify(await leavesOf(page, hosts.beta)) === JSON.stringify(['shell', 'overview,notes']));
    await eventually('its shell connected', async () => {
      const [id] = await shellsOf(page, hosts.beta);
      return id !== undefined && id !== betaAgain && (await atPrompt(page, id));
    }, 30_000);
    assert.equal((await shellTabIds(page)).length, 4, 'the replaced shell is gone, not hidden');

    // A disconnect saves alpha's layout; what it leaves behind never replaces it.
    await sleep(4_000); // let the continuous snapshot settle
    await page.getByTestId('sidebar-host').filter({ hasText: 'alpha' }).click();
    const reply = await rawCall(page, 'App.NotifyHostDisconnect', [hosts.alpha]);
    assert.equal(reply.error, undefined);
    await eventually('alpha left with its protected shell only', async () => {
      const ids = await shellsOf(page, hosts.alpha);
      return ids.length === 1 && ids[0] === keeper;
    });
    const atDisconnect = JSON.stringify(snapshotOf(home, hosts.alpha)?.paneTree);
    assert.ok(atDisconnect.includes(dirs.a1) && atDisconnect.includes(keeper), atDisconnect);
    await sleep(4_500); // past the snapshot wait
    assert.equal(JSON.stringify(snapshotOf(home, hosts.alpha)?.paneTree), atDisconnect, 'the leftover did not replace the snapshot');
    const log = readFileSync(join(home, '.config/korvane/workspace.log'), 'utf8');
    assert.match(log, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d {2}SAVE /m);
    assert.match(log, /^\S+ {2}RESTORE /m);
  } catch (e) {
    e.message += dump();
    throw e;
  }
});

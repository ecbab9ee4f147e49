// The Docker views end to end: the real korvane in browser mode, a private
// sshd, and a private dockerd whose socket the throwaway account may use
// (korvane reaches it through an SSH stream-local channel, as on any
// server). One container counts aloud, a numbered line a second. The host's
// Docker tab lists it running; its log tab follows the count; its shell tab
// falls back from bash (busybox has none) to sh and runs a command.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { WAIT, addHost, eventually, keepingArtifacts, rawCall, shellTabIds, startWithPage, terminalTextOf } from './harness.mjs';
import { dockerdAvailable, startDockerd } from './dockerd.mjs';
import { createAccount, startSshd } from './sshd.mjs';

const skip = !dockerdAvailable() && 'needs root, /usr/sbin/dockerd and /bin/busybox';
const CONTAINER = 'ticker';
const COUNTING = 'i=0; while :; do i=$((i+1)); echo "line $i"; sleep 1; done';

test('docker: the tab lists the container, its log follows the output, its shell falls back to sh and works', { skip, timeout: 240_000 }, async (t) => {
  const sshd = await startSshd();
  t.after(() => sshd.stop());
  const account = await createAccount();
  t.after(() => account.remove());
  const dockerd = await startDockerd({ socketGroup: account.name });
  t.after(() => dockerd.stop());
  // The page knows a container by the first 12 characters of its ID.
  const containerId = (await dockerd.run(CONTAINER, COUNTING)).slice(0, 12);

  const { korvane, page, logs } = await startWithPage(t);
  await keepingArtifacts(t, 'docker', { page, korvane: () => korvane, logs }, async () => {
    try {
      await steps();
    } catch (e) {
      logs.push(`--- dockerd log ---\n${await dockerd.log()}`);
      throw e;
    }
  });

  async function steps() {
    await rawCall(page, 'App.AcceptHostKey', ['127.0.0.1', sshd.port, sshd.fingerprint]);
    const host = await addHost(page, {
      name: 'lab',
      hostName: '127.0.0.1',
      port: sshd.port,
      username: account.name,
      dockerSocket: dockerd.socketPath,
    });
    await page.getByTestId('sidebar-host').filter({ hasText: 'lab' }).click({ timeout: WAIT });
    await page.getByTestId('overview-connect').click({ timeout: WAIT });
    const field = page.locator('input[type=password]').first();
    await field.fill(account.password, { timeout: WAIT });
    await field.press('Enter');
    await eventually('the shell connected', async () => (await shellTabIds(page)).length === 1);

    // The Overview's Docker badge opens once the daemon answered; it opens the Docker tab.
    await page.getByTestId('pane-tab').filter({ hasText: 'Overview' }).click();
    const badge = page.getByTestId('overview-badge-docker');
    await eventually('the Docker badge on', async () => (await badge.getAttribute('data-on')) === 'true' || (await badge.getAttribute('title')), 30_000);
    await badge.click();

    // The list: the container by name, running, with the daemon's status text.
    const row = page.locator(`[data-testid="docker-row"][data-name="${CONTAINER}"]`);
    await row.waitFor({ timeout: 30_000 });
    assert.equal(await row.getAttribute('data-state'), 'running');
    assert.match(await row.getByTestId('docker-status').innerText(), /^Up\b/);
    assert.equal(await page.getByTestId('docker-row').count(), 1);
    assert.match((await page.getByTestId('docker-version').innerText()).trim(), /^v\d+\./);

    // Logs: the history from the start, then new lines as they are printed.
    await row.getByTestId('docker-logs').click();
    const logsTab = page.locator('[data-testid="pane-tab"][data-kind="dockerLogs"]');
    await logsTab.waitFor({ timeout: WAIT });
    assert.equal(await logsTab.getAttribute('data-tab-id'), `dockerlogs:${host.id}:${containerId}`);
    const view = page.getByTestId('docker-logs-view');
    await view.getByTestId('docker-logs-live').waitFor({ timeout: WAIT });
    const lines = () => view.getByTestId('docker-log-line').allInnerTexts();
    await eventually('"line 3" in the log', async () => (await lines()).includes('line 3') || (await lines()).slice(-3), 30_000);
    const first = await lines();
    const numbers = first.map((l) => Number(l.match(/^line (\d+)$/)?.[1] ?? NaN));
    assert.ok(numbers.every(Number.isInteger), `only the container's lines: ${JSON.stringify(first)}`);
    assert.deepEqual(numbers, numbers.map((_, i) => i + 1), 'the whole history, in order, each line once');
    const last = numbers.at(-1);
    await eventually(`a line after "line ${last}" while following`, async () => (await lines()).includes(`line ${last + 2}`) || (await lines()).slice(-2), 30_000);

    // The shell: bash is not in the image, so the tab retries with sh, which works.
    await page.locator('[data-testid="pane-tab"][data-kind="docker"]').click();
    await row.getByTestId('docker-shell').click({ timeout: WAIT });
    const shellTabId = `dockershell:${host.id}:${containerId}`;
    const shellTab = page.locator('[data-testid="pane-tab"][data-kind="dockerShell"]');
    await shellTab.waitFor({ timeout: WAIT });
    assert.equal(await shellTab.getAttribute('data-tab-id'), shellTabId);
    const shellView = page.locator(`[data-testid="docker-shell-view"][data-tab-id="${shellTabId}"]`);
    await shellView.waitFor({ timeout: WAIT });
    const text = async () => (await terminalTextOf(page, shellTabId)) ?? '';
    await eventually('the retry with sh and its prompt', async () => /bash not found — retrying with sh[\s\S]*# $/m.test(await text()) || (await text()).slice(-300), 30_000);
    assert.equal(await shellView.getByTestId('docker-shell-input').inputValue(), 'sh');
    await shellView.locator('.xterm').click();
    const before = (await text()).trimEnd().length;
    await page.keyboard.type('echo $((6*7))\n');
    await eventually('the shell printed 42', async () => {
      const seen = (await text()).slice(before);
      return (/^42$/m.test(seen) && /# $/m.test(seen)) || seen.slice(-200);
    });
    // The container's own shell: its hostname is the container's short ID.
    const hostBefore = (await text()).trimEnd().length;
    await page.keyboard.type('hostname\n');
    await eventually('the shell printed the container ID', async () => {
      const seen = (await text()).slice(hostBefore);
      return seen.split('\n').some((l) => l.trim() === containerId) || seen.slice(-200);
    });

    // The shell that worked is remembered for this container's name.
    const key = `docker.shell.${host.id}.${CONTAINER}`;
    await eventually('sh remembered', async () => {
      const reply = await rawCall(page, 'App.GetSetting', [key]);
      return reply.result === 'sh' || reply;
    });
    assert.equal(await shellView.getByTestId('docker-shell-closed').count(), 0, 'the shell is still open');
  }
});

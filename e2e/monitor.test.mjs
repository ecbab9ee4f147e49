// Monitoring end to end: the real korvane in browser mode and a private
// sshd. A host with monitoring on is connected; the main window starts
// monitoring it in the background (the agent is copied to the throwaway
// account's home and run over SSH), the host's Monitor tab shows live
// figures, and the Dashboard window shows the host's card with its gauges.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { WAIT, addHost, eventually, keepingArtifacts, rawCall, shellTabIds, startWithPage } from './harness.mjs';
import { createAccount, startSshd } from './sshd.mjs';

const isRoot = process.getuid?.() === 0;
/** Seconds between readings; short so the test sees several. */
const INTERVAL_S = 2;
const PERCENT = /^\d{1,3}%$/;

test('monitor: the Monitor tab shows live figures and the Dashboard window shows the host card', {
  skip: !isRoot && 'needs root for the throwaway account',
  timeout: 240_000,
}, async (t) => {
  const sshd = await startSshd();
  t.after(() => sshd.stop());
  const account = await createAccount();
  t.after(() => account.remove());

  const { korvane, context, page, logs } = await startWithPage(t);
  await keepingArtifacts(t, 'monitor', { page, korvane: () => korvane, logs }, async () => {
    await rawCall(page, 'App.AcceptHostKey', ['127.0.0.1', sshd.port, sshd.fingerprint]);
    const host = await addHost(page, {
      name: 'watched',
      hostName: '127.0.0.1',
      port: sshd.port,
      username: account.name,
      monitoringEnabled: true,
      monitoringIntervalS: INTERVAL_S,
    });
    await page.getByTestId('sidebar-host').filter({ hasText: 'watched' }).click({ timeout: WAIT });
    await page.getByTestId('overview-connect').click({ timeout: WAIT });
    const field = page.locator('input[type=password]').first();
    await field.fill(account.password, { timeout: WAIT });
    await field.press('Enter');
    await eventually('the shell connected', async () => (await shellTabIds(page)).length === 1);

    // Monitoring started by itself: nobody opened the Monitor tab yet.
    await eventually('the poller registered', async () => {
      const reply = await rawCall(page, 'MonitorService.MonitorIsActive', [host.id]);
      return reply.result === true || reply;
    }, 60_000);

    // The Overview's Monitoring badge opens the Monitor tab.
    await page.getByTestId('pane-tab').filter({ hasText: 'Overview' }).click();
    const badge = page.getByTestId('overview-badge-monitoring');
    await eventually('the Monitoring badge on', async () => (await badge.getAttribute('data-on')) === 'true' || (await badge.getAttribute('title')));
    await badge.click();
    const view = page.getByTestId('monitor-view');
    await view.waitFor({ timeout: WAIT });

    // Live figures: gauges from a reading of this machine, the agent named.
    const cpu = view.getByTestId('monitor-gauge-cpu-value');
    await cpu.waitFor({ timeout: 60_000 });
    assert.match((await cpu.textContent()).trim(), PERCENT);
    assert.match((await view.getByTestId('monitor-gauge-mem-sub').textContent()).trim(), /^\d+\.\d (B|KB|MB|GB|TB) \/ \d+\.\d (KB|MB|GB|TB)$/);
    assert.match((await view.getByTestId('monitor-agent').textContent()).trim(), /^linux\/(amd64|arm64) · agent \S+$/);
    assert.ok((await view.getByTestId('monitor-gauge-disk').count()) >= 1, 'at least one disk');
    assert.equal(await view.getAttribute('data-state'), 'polling');

    // The stats view draws the history, which keeps growing while the tab is open.
    await view.getByTestId('monitor-toggle-view').click();
    const cpuLine = view.getByTestId('monitor-spark-cpu-line');
    await cpuLine.waitFor({ state: 'attached', timeout: WAIT });
    const pointsNow = async () => ((await cpuLine.getAttribute('points')) ?? '').split(' ').length;
    // One reading draws its single value across the whole width (two points).
    const before = await pointsNow();
    await eventually('another reading in the history', async () => (await pointsNow()) > Math.max(before, 2) || (await pointsNow()), 30_000);
    await view.getByTestId('monitor-spark-net').waitFor({ state: 'attached', timeout: WAIT });
    assert.match((await view.getByTestId('monitor-stat-cpu').textContent()).replace(/\s+/g, ' '), /\d+\.\d%/);

    // The Dashboard window: a satellite page of its own, with this host's card.
    const opened = context.waitForEvent('page', { timeout: WAIT });
    await page.getByTestId('titlebar-dashboard').click();
    const dashboard = await opened;
    await dashboard.getByTestId('dashboard-page').waitFor({ timeout: WAIT });
    assert.equal(await dashboard.evaluate(() => window.name), 'monitor');
    assert.match(dashboard.url(), /\/\?win=monitor$/);
    await eventually('the window titled', async () => (await dashboard.title()) === 'Dashboard' || (await dashboard.title()));
    const card = dashboard.locator(`[data-testid="dashboard-card"][data-host-id="${host.id}"]`);
    await card.waitFor({ timeout: WAIT });
    assert.equal((await card.getByTestId('dashboard-card-name').textContent()).trim(), 'watched');
    assert.equal(await card.getByTestId('dashboard-card-pill').count(), 0, 'connected: no status pill');
    assert.equal(await card.getByTestId('dashboard-card-dot').getAttribute('data-dot'), 'connected');
    // The window opened after polling began: it waits for the next reading, then shows gauges.
    await eventually('the card shows readings', async () => (await card.getAttribute('data-card-state')) === 'readings' || (await card.getAttribute('data-card-state')), 30_000);
    assert.match((await card.getByTestId('dashboard-gauge-cpu-value').textContent()).trim(), PERCENT);
    assert.match((await card.getByTestId('dashboard-gauge-mem-value').textContent()).trim(), PERCENT);
    assert.match((await dashboard.getByTestId('dashboard-count').textContent()).trim(), /^1 connected · 1 total$/);

    // A bigger card is kept by the window's next start.
    await card.getByTestId('dashboard-cycle-size').click();
    await eventually('the card wide', async () => (await card.getAttribute('data-size')) === '2x1');
    await dashboard.reload();
    await dashboard.locator(`[data-testid="dashboard-card"][data-host-id="${host.id}"][data-size="2x1"]`).waitFor({ timeout: WAIT });

    // Stopping from the tab ends the poller.
    await page.bringToFront();
    await view.getByTestId('monitor-stop').click();
    await eventually('the tab reads stopped', async () => (await view.getAttribute('data-state')) === 'stopped' || (await view.getAttribute('data-state')));
    const after = await rawCall(page, 'MonitorService.MonitorIsActive', [host.id]);
    assert.equal(after.result, false);
  });
});

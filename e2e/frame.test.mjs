// The page's frame against the real korvane in browser mode: the lock
// screen, the language switch, the appearance cycle, the satellite windows
// (opened once, raised after) and the quit flow.
//
// Every page of a test's browser context skips the splash screen through the
// localStorage flag "korvane.nosplash" (set by an init script before the page
// runs).

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { WAIT, eventually, keepingArtifacts, openContext, rawCall, sleep, startKorvane, tempHome } from './harness.mjs';



async function setting(page, key) {
  const reply = await rawCall(page, 'App.GetSetting', [key]);
  assert.equal(reply.error, undefined, `GetSetting(${key}) failed: ${JSON.stringify(reply.error)}`);
  return reply.result;
}

/** Opens the main window and waits for its frame (past any lock screen). */
async function openMain(page, url) {
  await page.goto(url, { timeout: WAIT });
  await page.locator('[data-testid=main-window]').waitFor({ timeout: WAIT });
}

async function bodyBackground(page) {
  return page.evaluate(() => getComputedStyle(document.body).backgroundColor);
}

test('the lock screen asks for the master password before anything else', { timeout: 180_000 }, async (t) => {
  const home = await tempHome(t);
  let korvane = await startKorvane({ home });
  t.after(() => korvane.stop());
  const { page, logs } = await openContext(t);

  await keepingArtifacts(t, 'frame-lock', { page, korvane: () => korvane, logs }, async () => {
    // Without a master password the page opens straight away.
    await openMain(page, korvane.url);
    assert.equal(await page.locator('[data-testid=lock-screen]').count(), 0);
    const set = await rawCall(page, 'App.SetMasterPassword', ['', 'correct horse']);
    assert.equal(set.error, undefined, `SetMasterPassword failed: ${JSON.stringify(set.error)}`);

    // The next start is locked.
    assert.equal(await korvane.stop(), 0, `korvane did not stop cleanly:\n${korvane.output()}`);
    korvane = await startKorvane({ home });
    await page.goto(korvane.url, { timeout: WAIT });
    const field = page.getByTestId('unlock-password');
    await field.waitFor({ timeout: WAIT });

    // While locked the backend refuses the page's ordinary calls.
    const refused = await rawCall(page, 'App.GetHosts');
    assert.ok(refused.error, `GetHosts answered while locked: ${JSON.stringify(refused)}`);

    // A wrong password is refused and the field emptied.
    await field.fill('wrong horse');
    await page.getByTestId('unlock-submit').click();
    const error = page.getByTestId('unlock-error');
    await error.waitFor({ timeout: WAIT });
    assert.equal((await error.textContent()).trim(), 'Incorrect password.');
    assert.equal(await field.inputValue(), '');
    assert.equal(await page.getByTestId('lock-screen').count(), 1);

    // The right one opens the window, which then loads its (empty) host list.
    await field.fill('correct horse');
    await page.getByTestId('unlock-submit').click();
    await page.getByTestId('lock-screen').waitFor({ state: 'detached', timeout: WAIT });
    await page.getByTestId('first-run-hint').waitFor({ timeout: WAIT });
  });
});

test('choosing a language re-renders the settings window at once and the main window after a reload', { timeout: 120_000 }, async (t) => {
  const home = await tempHome(t);
  const korvane = await startKorvane({ home });
  t.after(() => korvane.stop());
  const { context, page, logs } = await openContext(t);

  await keepingArtifacts(t, 'frame-language', { page, korvane: () => korvane, logs }, async () => {
    await openMain(page, korvane.url);
    // A fresh profile's browser language is English.
    const settingsButton = page.getByTestId('titlebar-settings');
    assert.equal(await settingsButton.getAttribute('aria-label'), 'Settings');
    const hint = page.getByTestId('first-run-hint');
    await hint.waitFor({ timeout: WAIT });
    const englishHint = (await hint.textContent()).trim();

    const popup = context.waitForEvent('page', { timeout: WAIT });
    await settingsButton.click();
    const settings = await popup;
    const tab = settings.getByTestId('settings-tab-language');
    await tab.waitFor({ timeout: WAIT });
    assert.equal((await tab.textContent()).trim(), 'Language');
    assert.equal(await settings.title(), 'Global settings');

    // The window opens on its first tab (Security); the language tab is picked.
    await tab.click();
    await settings.getByTestId('language-card-de').click();
    // At once, without a reload: the tab, the heading and the window title.
    await eventually('the settings window in German', async () => (await tab.textContent()).trim() !== 'Language');
    assert.notEqual(await settings.title(), 'Global settings');
    assert.equal(await settings.getByTestId('language-card-de').getAttribute('aria-checked'), 'true');
    await eventually('"locale" stored', async () => (await setting(page, 'locale')) === 'de');

    // The main window keeps its language until it is opened again.
    assert.equal(await settingsButton.getAttribute('aria-label'), 'Settings');
    await page.reload({ timeout: WAIT });
    await page.getByTestId('first-run-hint').waitFor({ timeout: WAIT });
    assert.notEqual(await page.getByTestId('titlebar-settings').getAttribute('aria-label'), 'Settings');
    assert.notEqual((await page.getByTestId('first-run-hint').textContent()).trim(), englishHint);
  });
});

test('the appearance button cycles auto → light → dark → auto, stores it and repaints', { timeout: 120_000 }, async (t) => {
  const home = await tempHome(t);
  const korvane = await startKorvane({ home });
  t.after(() => korvane.stop());
  // The system is light, so "auto" and "light" look the same and "dark" differs.
  const { page, logs } = await openContext(t, { colorScheme: 'light' });

  await keepingArtifacts(t, 'frame-appearance', { page, korvane: () => korvane, logs }, async () => {
    await openMain(page, korvane.url);
    const button = page.getByTestId('titlebar-theme');
    const attribute = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
    assert.equal(await attribute(), null);
    const autoBackground = await bodyBackground(page);
    assert.equal(autoBackground, 'rgb(255, 255, 255)');

    const steps = [
      ['light', 'light', 'rgb(255, 255, 255)'],
      ['dark', 'dark', 'rgb(13, 17, 23)'],
      ['auto', null, 'rgb(255, 255, 255)'],
    ];
    for (const [stored, shown, background] of steps) {
      await button.click();
      await eventually(`"theme" stored as ${stored}`, async () => (await setting(page, 'theme')) === stored);
      assert.equal(await attribute(), shown);
      await eventually(`background for ${stored}`, async () => (await bodyBackground(page)) === background);
    }

    // A stored preference is what the next start shows.
    await button.click();
    await button.click();
    await eventually('"theme" stored as dark', async () => (await setting(page, 'theme')) === 'dark');
    await page.reload({ timeout: WAIT });
    await page.getByTestId('main-window').waitFor({ timeout: WAIT });
    await eventually('dark after a reload', async () => (await attribute()) === 'dark');
    assert.equal(await bodyBackground(page), 'rgb(13, 17, 23)');
  });
});

test('the settings window opens once; opening it again raises it without a reload', { timeout: 120_000 }, async (t) => {
  const home = await tempHome(t);
  const korvane = await startKorvane({ home });
  t.after(() => korvane.stop());
  const { context, page, logs } = await openContext(t);

  await keepingArtifacts(t, 'frame-windows', { page, korvane: () => korvane, logs }, async () => {
    await openMain(page, korvane.url);
    const opened = context.waitForEvent('page', { timeout: WAIT });
    await page.getByTestId('titlebar-settings').click();
    const settings = await opened;
    await settings.getByTestId('security-tab').waitFor({ timeout: WAIT });
    assert.match(settings.url(), /\/\?win=settings$/);
    assert.equal(await settings.evaluate(() => window.name), 'settings');
    assert.equal(context.pages().length, 2);

    await settings.evaluate(() => {
      window.__openedOnce = 'still here';
    });
    let extra = null;
    const onPage = (p) => (extra = p);
    context.on('page', onPage);
    await page.getByTestId('titlebar-settings').click();
    // Give a wrongly opened window time to show up.
    await sleep(1_000);
    context.off('page', onPage);
    assert.equal(extra, null, `a second window opened: ${extra?.url()}`);
    assert.equal(context.pages().length, 2);
    assert.equal(await settings.evaluate(() => window.__openedOnce), 'still here');
  });
});

test('Quit in the browser asks, closes the satellite windows and ends korvane', { timeout: 120_000 }, async (t) => {
  const home = await tempHome(t);
  const korvane = await startKorvane({ home });
  t.after(() => korvane.stop());
  const { context, page, logs } = await openContext(t);

  await keepingArtifacts(t, 'frame-quit', { page, korvane: () => korvane, logs }, async () => {
    await openMain(page, korvane.url);
    const opened = context.waitForEvent('page', { timeout: WAIT });
    await page.getByTestId('titlebar-settings').click();
    const settings = await opened;
    await settings.getByTestId('security-tab').waitFor({ timeout: WAIT });

    // Cancel first: nothing ends.
    await page.getByTestId('titlebar-quit').click();
    const dialog = page.getByTestId('quit-dialog');
    await dialog.waitFor({ timeout: WAIT });
    assert.match(await dialog.textContent(), /Quit Veyra Terminal\?/);
    assert.match(await dialog.textContent(), /Are you sure you want to quit\?/);
    await page.getByTestId('quit-dialog-cancel').click();
    await dialog.waitFor({ state: 'detached', timeout: WAIT });
    await sleep(500);
    assert.equal(korvane.proc.exitCode, null, 'korvane ended on Cancel');

    // Then quit for real.
    await page.getByTestId('titlebar-quit').click();
    await page.getByTestId('quit-dialog-confirm').click();
    const ended = page.getByTestId('app-ended');
    await ended.waitFor({ timeout: WAIT });
    assert.equal((await ended.textContent()).trim(), 'Veyra Terminal has ended. You can close this tab.');
    await eventually('the settings window closed itself', async () => settings.isClosed());
    await eventually('korvane ended', async () => korvane.proc.exitCode !== null || korvane.proc.signalCode !== null);
    assert.equal(korvane.proc.exitCode, 0, `korvane did not exit cleanly:\n${korvane.output()}`);
  });
});

test('a fresh profile is offered an application key; generating one makes a real key and exports it', { timeout: 180_000 }, async (t) => {
  const home = await tempHome(t);
  const korvane = await startKorvane({ home, appKey: false });
  t.after(() => korvane.stop());
  const { page, logs } = await openContext(t);

  await keepingArtifacts(t, 'frame-appkey', { page, korvane: () => korvane, logs }, async () => {
    await openMain(page, korvane.url);
    const dialog = page.getByTestId('appkey-setup');
    await dialog.waitFor({ timeout: WAIT });
    assert.match(await dialog.textContent(), /Set up your Veyra Terminal SSH Key/);
    await page.getByTestId('appkey-setup-generate').click();
    const fingerprint = page.getByTestId('appkey-setup-fingerprint');
    await fingerprint.waitFor({ timeout: WAIT });
    const shown = (await fingerprint.textContent()).trim();
    assert.match(shown, /^SHA256:[A-Za-z0-9+/]{43}$/);
    assert.equal((await page.getByTestId('appkey-setup-type').textContent()).trim(), 'Ed25519');

    // The key on disk is the one shown, readable by OpenSSH, private to the user.
    const key = join(home, '.config', 'korvane', 'korvane-ed25519');
    assert.equal(statSync(key).mode & 0o777, 0o600);
    const listed = spawnSync('ssh-keygen', ['-l', '-E', 'sha256', '-f', key], { encoding: 'utf8', timeout: 20_000 });
    assert.match(listed.stdout, new RegExp(shown.replace(/[+/]/g, '\\$&')));

    // Browser mode exports by download, from the page's own origin.
    const downloaded = page.waitForEvent('download', { timeout: WAIT });
    await page.getByTestId('appkey-setup-save').click();
    const download = await downloaded;
    assert.equal(download.suggestedFilename(), 'korvane-ed25519');
    assert.equal(readFileSync(await download.path(), 'utf8'), readFileSync(key, 'utf8'));

    await page.getByTestId('appkey-setup-done').click();
    await dialog.waitFor({ state: 'detached', timeout: WAIT });
    // A key exists now: the next start does not ask again.
    await page.reload();
    await page.locator('[data-testid=main-window]').waitFor({ timeout: WAIT });
    await sleep(1000);
    assert.equal(await page.getByTestId('appkey-setup').count(), 0);
  });
});

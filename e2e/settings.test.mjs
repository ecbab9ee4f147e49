// The settings window against the real korvane in browser mode, every tab
// once: the master password (set, a wrong current password on removal keeps
// it, the right one removes it), the terminal schemes, the language, the
// terminal switches (the connection-count badge changes the main window at
// once), the viewer limits, the application key, the host list (an export
// that carries no secrets, downloaded as a file, and its import into the
// same HOME), the connection log and the About links.
//
// Nothing real is opened: korvane's PATH starts with a recording xdg-open
// that only writes its arguments down. The only peers are the private sshd
// on 127.0.0.1 and a throwaway account.

import assert from 'node:assert/strict';
import { chmod, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { WAIT, addHost, eventually, keepingArtifacts, openContext, rawCall, startKorvane, tempHome } from './harness.mjs';
import { createAccount, startSshd } from './sshd.mjs';

const isRoot = process.getuid?.() === 0;
const NOTES = 'the rack code is 4711';
const STORED_SECRET = 'hunter2-stored-secret';
const KEY_PATH = '/root/.ssh/id_lab_private';

/** A directory holding an xdg-open that appends its arguments to a record. */
async function recordingOpener(t) {
  const dir = await mkdtemp(join(tmpdir(), 'korvane-e2e-opener-'));
  t.after(() => rm(dir, { recursive: true, force: true }));
  const record = join(dir, 'opened');
  const script = join(dir, 'xdg-open');
  await writeFile(script, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${record}'; done\n`);
  await chmod(script, 0o755);
  const opened = async () => {
    try {
      return (await readFile(record, 'utf8')).split('\n').filter((l) => l !== '');
    } catch (e) {
      if (e.code === 'ENOENT') return [];
      throw e;
    }
  };
  return { dir, opened };
}

async function call(page, op, args = []) {
  const reply = await rawCall(page, op, args);
  assert.equal(reply.error, undefined, `${op} failed: ${JSON.stringify(reply.error)}`);
  return reply.result;
}

const setting = (page, key) => call(page, 'App.GetSetting', [key]);

/** Opens a settings tab and waits for its panel. */
async function openTab(settings, id, panel) {
  await settings.getByTestId(`settings-tab-${id}`).click({ timeout: WAIT });
  await settings.getByTestId(panel).waitFor({ timeout: WAIT });
}

/** Opens the host from the sidebar and connects from its Overview, trusting the new host key. */
async function connect(page, { name, password }) {
  await page.getByTestId('sidebar-host').filter({ hasText: name }).click({ timeout: WAIT });
  await page.getByTestId('overview-connect').click({ timeout: WAIT });
  const field = page.locator('input[type=password]').first();
  await field.fill(password, { timeout: WAIT });
  await field.press('Enter');
  await page.getByRole('dialog').getByText('Trust and Connect').click({ timeout: WAIT });
  await eventually('the remote prompt', async () => {
    const text = await page.evaluate(() => {
      const api = window.__korvaneTerminals;
      const id = api?.ids()[0];
      return id ? api.text(id) : null;
    });
    return /\$ $/m.test(text ?? '');
  });
}

/** Clicks `button` on `page` and resolves the download it starts: its suggested name and text. */
async function downloadOf(page, button) {
  const started = page.waitForEvent('download', { timeout: WAIT });
  await page.getByTestId(button).click({ timeout: WAIT });
  const download = await started;
  const path = await download.path();
  return { name: download.suggestedFilename(), path, text: await readFile(path, 'utf8') };
}

test('every settings tab against the real backend', { skip: !isRoot && 'needs root for the throwaway account', timeout: 300_000 }, async (t) => {
  const sshd = await startSshd();
  t.after(() => sshd.stop());
  const account = await createAccount();
  t.after(() => account.remove());
  const opener = await recordingOpener(t);
  const home = await tempHome(t);
  const korvane = await startKorvane({ home, env: { PATH: `${opener.dir}:${process.env.PATH}` } });
  t.after(() => korvane.stop());
  const { context, page, logs } = await openContext(t);
  await context.addInitScript(() => {
    window.__KORVANE_TEST__ = true;
  });

  await keepingArtifacts(t, 'settings', { page, korvane: () => korvane, logs }, async () => {
    await page.goto(korvane.url, { timeout: WAIT });
    await page.getByTestId('main-window').waitFor({ timeout: WAIT });
    const lab = await addHost(page, { name: 'lab', hostName: '127.0.0.1', port: sshd.port, username: account.name });
    const keyed = await addHost(page, {
      name: 'keyed',
      hostName: 'keyed.invalid',
      port: 2222,
      username: 'ann',
      authMethod: 'key',
      keyPath: KEY_PATH,
      passwordHash: STORED_SECRET,
      color: '#3fb950',
    });
    await call(page, 'App.SaveHostNotes', [keyed.id, NOTES]);
    await page.getByTestId('sidebar-host').first().waitFor({ timeout: WAIT });

    // Help in the title bar goes to the quick-start page.
    await page.getByTestId('titlebar-help').click();
    await eventually('the quick-start page handed to the launcher', async () => (await opener.opened()).some((u) => /^https:\/\/.+\/en\/quick-start$/.test(u)));

    const popup = context.waitForEvent('page', { timeout: WAIT });
    await page.getByTestId('titlebar-settings').click();
    const settings = await popup;
    await settings.getByTestId('security-tab').waitFor({ timeout: WAIT });
    assert.equal(await settings.getByTestId('settings-tab-security').getAttribute('aria-selected'), 'true', 'the window opens on Security');

    // --- Security: set, refuse a wrong removal, remove.
    const message = settings.getByTestId('master-message');
    const stateOf = () => settings.getByTestId('master-state').getAttribute('data-set');
    assert.equal(await stateOf(), 'false');
    await settings.getByTestId('master-new').fill('first pass');
    await settings.getByTestId('master-confirm').fill('first pass');
    await settings.getByTestId('master-save').click();
    await eventually('"Master password set."', async () => (await message.textContent())?.trim() === 'Master password set.');
    await eventually('the tab knows it is set', async () => (await stateOf()) === 'true');
    assert.equal(await call(page, 'App.HasMasterPassword'), true);

    await settings.getByTestId('master-current').fill('not it');
    await settings.getByTestId('master-remove').click();
    await eventually('the refusal shown', async () => (await message.getAttribute('data-ok')) === 'false');
    assert.match((await message.textContent()).trim(), /incorrect/i, 'the backend says why');
    assert.equal(await call(page, 'App.HasMasterPassword'), true, 'a wrong current password keeps it');
    assert.equal(await stateOf(), 'true');

    await settings.getByTestId('master-current').fill('first pass');
    await settings.getByTestId('master-remove').click();
    await eventually('"Master password removed."', async () => (await message.textContent())?.trim() === 'Master password removed.');
    assert.equal(await call(page, 'App.HasMasterPassword'), false);
    await eventually('the tab knows it is gone', async () => (await stateOf()) === 'false');

    await settings.getByTestId('pq-indicator').click();
    await eventually('"pq_indicator" stored off', async () => (await setting(page, 'pq_indicator')) === '0');

    // --- Report: recording on before connecting.
    await openTab(settings, 'connlog', 'connlog-tab');
    await settings.getByTestId('connlog-empty').waitFor({ timeout: WAIT });
    await settings.getByTestId('connlog-enabled').click();
    await eventually('recording on', async () => (await call(page, 'App.GetConnectionLogState')).enabled === true);

    await connect(page, { name: 'lab', password: account.password });

    // --- Terminal: the badge switch changes the main window's sidebar at once.
    await openTab(settings, 'terminal', 'terminal-tab');
    const badge = page.getByTestId('sidebar-mux-badge');
    assert.equal(await badge.count(), 0, 'no badges by default');
    await settings.getByTestId('show-mux-badge').click();
    await eventually('the badge in the main window', async () => (await badge.count()) === 1 && Number(await badge.textContent()) >= 1);
    await settings.getByTestId('show-mux-badge').click();
    await eventually('the badge gone again', async () => (await badge.count()) === 0);
    await settings.getByTestId('behavior-card-copyPaste').click();
    await eventually('"terminal_behavior" stored', async () => (await setting(page, 'terminal_behavior')) === 'copyPaste');
    await settings.getByTestId('max-terminals').fill('30');
    await settings.getByTestId('max-terminals').press('Tab');
    await eventually('the cap stored at most 20', async () => (await setting(page, 'max_terminals_default')) === '20');
    await eventually('the bash snippet from the backend', async () => ((await settings.getByTestId('snippet-bash').textContent()) ?? '').length > 20);

    // --- Report again: the connection is there; the CSV downloads.
    await openTab(settings, 'connlog', 'connlog-tab');
    await settings.getByTestId('connlog-entry-row').first().waitFor({ timeout: WAIT });
    assert.equal(await settings.getByTestId('connlog-host-row').first().locator('td').first().textContent(), 'lab');
    const csv = await downloadOf(settings, 'connlog-export');
    assert.match(csv.name, /^korvane-connections-\d{4}-\d{2}-\d{2}\.csv$/);
    const [header, first] = csv.text.split('\n');
    assert.equal(header, 'host,address,ssh_user,local_user,started,ended,seconds,incomplete');
    assert.ok(first.startsWith(`lab,${account.name}@127.0.0.1:${sshd.port},${account.name},`), first);

    // --- Themes: a scheme for the dark window.
    await openTab(settings, 'themes', 'themes-tab');
    await settings.getByTestId('themes-search').fill('monokai vivid');
    await settings.locator('[data-testid="theme-row"][data-scheme="Monokai_Vivid"] [data-testid="theme-use-dark"]').click({ timeout: WAIT });
    await eventually('"theme_default_dark" stored', async () => (await setting(page, 'theme_default_dark')) === 'Monokai_Vivid');

    // --- SFTP: 0 is stored as typed and reads back as the default.
    await openTab(settings, 'sftp', 'sftp-tab');
    await settings.getByTestId('sftp-max-text').fill('0');
    await settings.getByTestId('sftp-saved').waitFor({ timeout: WAIT });
    assert.equal(await setting(page, 'sftp_max_text_kb'), '0');
    await openTab(settings, 'about', 'about-tab');
    await openTab(settings, 'sftp', 'sftp-tab');
    assert.equal(await settings.getByTestId('sftp-max-text').inputValue(), '512');

    // --- SSH key: the key of this HOME.
    await openTab(settings, 'sshkey', 'sshkey-tab');
    const key = await call(page, 'App.GetAppKeyStatus');
    await eventually('the fingerprint shown', async () => (await settings.getByTestId('appkey-fingerprint').textContent())?.trim() === key.fingerprint);
    assert.equal((await settings.getByTestId('appkey-type').textContent()).trim(), 'Ed25519');

    // --- Host list: an export without secrets, then its import.
    await openTab(settings, 'hosts', 'hostlist-tab');
    const exported = await downloadOf(settings, 'hostshare-export');
    assert.match(exported.name, /^korvane-hosts-\d{4}-\d{2}-\d{2}\.json$/);
    await settings.getByTestId('hostshare-exported').waitFor({ timeout: WAIT });
    for (const secret of [NOTES, STORED_SECRET, KEY_PATH, 'passwordHash', 'keyPath', 'notes']) {
      assert.ok(!exported.text.includes(secret), `the export carries "${secret}"`);
    }
    // The address serves the file once, as an attachment.
    const address = await call(page, 'App.PrepareHostExportDownload');
    const fetched = await page.evaluate(async (u) => {
      const first = await fetch(u);
      const again = await fetch(u);
      return { status: first.status, disposition: first.headers.get('content-disposition'), again: again.status };
    }, address);
    assert.equal(fetched.status, 200);
    assert.match(fetched.disposition ?? '', /^attachment;.*korvane-hosts-\d{4}-\d{2}-\d{2}\.json/);
    assert.notEqual(fetched.again, 200, 'a download address works once');
    const bundle = JSON.parse(exported.text);
    assert.equal(bundle.format, 'korvane-hosts');
    assert.deepEqual(bundle.hosts.map((h) => h.name).sort(), ['keyed', 'lab']);
    assert.equal(bundle.hosts.find((h) => h.name === 'keyed').color, '#3fb950');

    // The same HOME: one host gone meanwhile comes back, the other is already here.
    await call(page, 'App.DeleteHost', [keyed.id]);
    const chooser = settings.waitForEvent('filechooser', { timeout: WAIT });
    await settings.getByTestId('hostshare-choose').click();
    await (await chooser).setFiles(exported.path);
    await eventually('the preview', async () => (await settings.getByTestId('hostshare-summary').count()) === 1);
    assert.equal((await settings.getByTestId('hostshare-summary').textContent()).trim(), '1 new · 1 already here');
    assert.deepEqual(await settings.getByTestId('hostshare-new-host').allTextContents(), ['keyed — ann@keyed.invalid:2222']);
    assert.equal((await call(page, 'App.GetHosts')).length, 1, 'the preview writes nothing');
    await settings.getByTestId('hostshare-update-existing').check();
    await settings.getByTestId('hostshare-import').click();
    await settings.getByTestId('hostshare-result').waitFor({ timeout: WAIT });
    assert.match(await settings.getByTestId('hostshare-result').textContent(), /1 added, 1 updated, 0 skipped\./);
    const hosts = await call(page, 'App.GetHosts');
    const back = hosts.find((h) => h.name === 'keyed');
    assert.ok(back, 'the imported host is saved');
    assert.equal(back.authMethod, 'password', 'a key login comes back as a password login');
    assert.ok(!back.keyPath && !back.passwordHash, 'no key path and no secret came back');
    assert.equal(await call(page, 'App.GetHostNotes', [back.id]), '');
    assert.ok(hosts.some((h) => h.id === lab.id), 'the host already here keeps its identity');
    await eventually('the main window lists it again', async () => (await page.getByTestId('sidebar-host').filter({ hasText: 'keyed' }).count()) === 1);

    // --- About: the version and a link through the launcher.
    await openTab(settings, 'about', 'about-tab');
    const version = await call(page, 'App.GetVersion');
    await eventually('the version shown', async () => (await settings.getByTestId('about-version').textContent())?.trim() === version);
    await settings.getByTestId('about-link-privacy').click();
    await eventually('the privacy page handed to the launcher', async () => (await opener.opened()).some((u) => /^https:\/\/.+\/en\/privacy$/.test(u)));

    // --- Language last: this window follows at once.
    await openTab(settings, 'language', 'language-tab');
    await settings.getByTestId('language-card-de').click();
    await eventually('the tabs in German', async () => (await settings.getByTestId('settings-tab-security').textContent())?.trim() === 'Sicherheit');
    assert.equal(await setting(page, 'locale'), 'de');
  });
});

// The file browser and the editor in the browser, against the real sshd:
// open Files from the Overview, make a folder and a file, edit and save it
// (checked on the host), have it changed on the host behind the editor's
// back (same size, same second) and see the save stop at the conflict bar,
// rename and delete, and upload a folder with a conflict question.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { mkdir, mkdtemp, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { WAIT, addHost, eventually, keepingArtifacts, rawCall, shellTabIds, startWithPage } from './harness.mjs';
import { createAccount, startSshd } from './sshd.mjs';

const isRoot = process.getuid?.() === 0;
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');

test('files: browse, create, edit and save, a conflict on the server, rename, delete, upload a folder', { skip: !isRoot && 'needs root for the throwaway account', timeout: 240_000 }, async (t) => {
  const sshd = await startSshd();
  t.after(() => sshd.stop());
  const account = await createAccount({ shell: '/bin/bash' });
  t.after(() => account.remove());
  const own = (...paths) => execFileSync('chown', ['-R', `${account.name}:${account.name}`, ...paths]);
  const work = join(account.home, 'work');
  await mkdir(work);
  // A name that would run script if it were read as markup.
  const hostile = '<img src=x onerror=window.__pwned=1>.txt';
  await writeFile(join(work, hostile), 'x');
  await mkdir(join(work, 'incoming'));
  await writeFile(join(work, 'incoming', 'b.txt'), 'old b');
  own(work);

  const { korvane, context, page, logs } = await startWithPage(t);
  await keepingArtifacts(t, 'files-browser', { page, korvane: () => korvane, logs }, async () => {
    await rawCall(page, 'App.AcceptHostKey', ['127.0.0.1', sshd.port, sshd.fingerprint]);
    await addHost(page, { name: 'lab', hostName: '127.0.0.1', port: sshd.port, username: account.name });
    await page.getByTestId('sidebar-host').filter({ hasText: 'lab' }).click({ timeout: WAIT });
    await page.getByTestId('overview-connect').click({ timeout: WAIT });
    const field = page.locator('input[type=password]').first();
    await field.fill(account.password, { timeout: WAIT });
    await field.press('Enter');
    await eventually('the shell connected', async () => (await shellTabIds(page)).length === 1);

    // Files from the Overview: the home directory's entries.
    await page.getByTestId('pane-tab').filter({ hasText: 'Overview' }).click();
    await page.getByTestId('overview-badge-files').click({ timeout: WAIT });
    const row = (path) => page.locator(`[data-testid="sftp-row"][data-path="${path}"]`);
    await row(work).click({ timeout: WAIT });
    await row(join(work, 'incoming')).waitFor({ timeout: WAIT });
    // The hostile name is text.
    assert.match(await row(join(work, hostile)).innerText(), /<img src=x onerror/);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    const menu = async (path, action) => {
      await row(path).click({ button: 'right' });
      await page.getByTestId(`sftp-menu-${action}`).click({ timeout: WAIT });
    };

    // A folder, and a file in it, which opens for editing.
    await menu(work, 'newFolder');
    await page.getByTestId('sftp-new-entry-input').fill('proj');
    await page.getByTestId('sftp-new-entry-input').press('Enter');
    const proj = join(work, 'proj');
    await row(proj).waitFor({ timeout: WAIT });
    assert.ok(existsSync(proj));
    await menu(proj, 'newFile');
    await page.getByTestId('sftp-new-entry-input').fill('notes.txt');
    await page.getByTestId('sftp-new-entry-input').press('Enter');
    const notes = join(proj, 'notes.txt');
    await page.locator(`[data-testid="file-viewer"][data-path="${notes}"]`).waitFor({ timeout: WAIT });

    const editor = page.locator(`[data-testid="file-viewer"][data-path="${notes}"]`);
    const type = async (text) => {
      await editor.getByTestId('editor-edit').click({ timeout: WAIT });
      await editor.locator('.cm-content').click();
      await page.keyboard.press('Control+End');
      await page.keyboard.type(text);
    };
    await type('hello from the editor\n');
    await page.keyboard.press('Control+s');
    await eventually('saved on the host', () => readFileSync(notes, 'utf8') === 'hello from the editor\n' || readFileSync(notes, 'utf8'));
    await editor.getByTestId('editor-edit').waitFor({ timeout: WAIT });

    // Changed behind the editor's back: same size, same second.
    const seconds = Math.floor(Date.now() / 1000);
    execFileSync('touch', ['-d', `@${seconds}`, notes]);
    await page.getByTestId('sftp-strip-item').filter({ hasText: 'notes.txt' }).click({ button: 'right' });
    await page.getByTestId('preview-menu-reload').click({ timeout: WAIT });
    await editor.getByTestId('editor-edit').waitFor({ timeout: WAIT });
    await writeFile(notes, 'HELLO FROM THE HOST!!\n');
    own(notes);
    execFileSync('touch', ['-d', `@${seconds}`, notes]);
    await type('more');
    await editor.getByTestId('editor-save').click();
    await editor.getByTestId('editor-conflict').waitFor({ timeout: WAIT });
    assert.equal(readFileSync(notes, 'utf8'), 'HELLO FROM THE HOST!!\n', 'nothing was written over the change');
    await editor.getByTestId('editor-reload').click();
    await eventually('the host text shown', async () => (await editor.locator('.cm-content').innerText()).includes('HELLO FROM THE HOST!!'));

    // Rename, then delete.
    await menu(notes, 'rename');
    await page.getByTestId('sftp-rename-input').fill('renamed.txt');
    await page.getByTestId('sftp-rename-input').press('Enter');
    const renamed = join(proj, 'renamed.txt');
    await row(renamed).waitFor({ timeout: WAIT });
    assert.ok(existsSync(renamed) && !existsSync(notes));
    await menu(renamed, 'delete');
    await page.getByTestId('sftp-delete-dialog-confirm').click({ timeout: WAIT });
    await eventually('deleted on the host', () => !existsSync(renamed));

    // A folder uploaded into "incoming", where one file already exists.
    const local = await mkdtemp(join(tmpdir(), 'korvane-e2e-upload-'));
    t.after(() => execFileSync('rm', ['-rf', local]));
    const src = join(local, 'batch');
    await mkdir(join(src, 'deep'), { recursive: true });
    const payload = { 'a.bin': Buffer.alloc(3 * 1024 * 1024 + 17, 7), 'b.txt': Buffer.from('new b'), 'deep/c.txt': Buffer.from('c') };
    for (const [name, bytes] of Object.entries(payload)) await writeFile(join(src, name), bytes);
    // The upload goes to "incoming/batch"; make "b.txt" exist there already.
    await mkdir(join(work, 'incoming', 'batch'));
    await writeFile(join(work, 'incoming', 'batch', 'b.txt'), 'old');
    own(join(work, 'incoming'));
    const [chooser] = await Promise.all([page.waitForEvent('filechooser', { timeout: WAIT }), menu(join(work, 'incoming'), 'uploadFolder')]);
    await chooser.setFiles(src);
    await page.getByTestId('drop-confirm-dialog-confirm').click({ timeout: WAIT });
    await page.getByTestId('upload-conflict-overwrite').click({ timeout: WAIT });
    await eventually('the files arrived', () => {
      for (const [name, bytes] of Object.entries(payload)) {
        const there = join(work, 'incoming', 'batch', name);
        if (!existsSync(there) || sha(readFileSync(there)) !== sha(bytes)) return `${name} not there yet`;
      }
      return true;
    }, 60_000);
    await page.getByTestId('upload-progress').waitFor({ state: 'detached', timeout: WAIT });
    // A file dropped on a folder row of the tree (a drop the page receives itself).
    const dropAt = row(proj);
    const dataTransfer = await page.evaluateHandle(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['dropped bytes\n'], 'dropped.txt', { type: 'text/plain' }));
      return dt;
    });
    for (const type of ['dragenter', 'dragover', 'drop']) await dropAt.dispatchEvent(type, { dataTransfer });
    await page.getByTestId('drop-confirm-dialog-confirm').click({ timeout: WAIT });
    await eventually('the dropped file arrived', () => existsSync(join(proj, 'dropped.txt')) && readFileSync(join(proj, 'dropped.txt'), 'utf8') === 'dropped bytes\n');

    // The tree shows what arrived.
    await row(join(work, 'incoming')).click();
    await row(join(work, 'incoming', 'batch')).click({ timeout: WAIT });
    await row(join(work, 'incoming', 'batch', 'deep')).waitFor({ timeout: WAIT });
    void context;
  });
});

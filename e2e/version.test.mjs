import assert from 'node:assert/strict';
import { test } from 'node:test';
import { launchBrowser, saveFailureArtifacts, startKorvane, tempHome } from './harness.mjs';

const VERSION = '1.92.83';

test('the page shows the backend version, and korvane stops cleanly', { timeout: 120_000 }, async (t) => {
  const home = await tempHome(t);
  const korvane = await startKorvane({ home });
  t.after(() => korvane.stop());

  const browser = await launchBrowser();
  t.after(() => browser.close());
  const page = await browser.newPage();
  const consoleLines = [];
  page.on('console', (m) => consoleLines.push(`[${m.type()}] ${m.text()}`));
  page.on('pageerror', (e) => consoleLines.push(`[pageerror] ${e.message}`));

  try {
    // The login link sets the session cookie and redirects to the page.
    await page.goto(korvane.url, { timeout: 15_000 });
    const version = page.locator('[data-testid=version]');
    try {
      await version.filter({ hasText: new RegExp(`^\\s*${VERSION.replaceAll('.', '\\.')}\\s*$`) }).waitFor({ timeout: 15_000 });
    } catch (e) {
      const shown = await version.textContent({ timeout: 1_000 }).catch(() => '(no version element)');
      throw new Error(`version element reads ${JSON.stringify(shown)}, expected ${VERSION}`, { cause: e });
    }
    const blocked = consoleLines.filter((l) => /Content Security Policy/i.test(l));
    assert.deepEqual(blocked, [], 'the page ran into its Content-Security-Policy');
  } catch (e) {
    const saved = await saveFailureArtifacts('version', {
      page,
      logs: { korvane: korvane.output(), console: consoleLines.join('\n') },
    });
    t.diagnostic(`kept: ${saved.join(', ')}`);
    throw e;
  }

  await browser.close();
  assert.equal(await korvane.stop(), 0, `korvane did not exit cleanly:\n${korvane.output()}`);
});

// Documents in the browser, against the real sshd: a 20 MB log followed
// from its end while it grows on the host, Markdown with a picture two
// directories up, a PDF drawn by pdf.js from range requests on the file
// route, and hostile Markdown and SVG files that run nothing.

import assert from 'node:assert/strict';
import { appendFileSync, writeFileSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';
import { WAIT, addHost, eventually, keepingArtifacts, rawCall, shellTabIds, sleep, startWithPage } from './harness.mjs';
import { createAccount, startSshd } from './sshd.mjs';

const isRoot = process.getuid?.() === 0;

/** A one-page PDF (200 × 200 points, filled red), padded with an unused stream so that it is read in ranges. */
export function tinyPdf(padBytes = 0) {
  const content = '1 0 0 rg 0 0 200 200 re f';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << >> >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  if (padBytes > 0) objects.push(`<< /Length ${padBytes} >>\nstream\n${'0'.repeat(padBytes)}\nendstream`);
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

// A 1 × 1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

/** The payload of the hostile files: it marks the page and asks for a URL the test watches. */
const mark = (tag) => `window.__pwned='${tag}';new Image().src='/pwned-${tag}'`;

test('documents: a growing 20 MB log followed, Markdown with a picture, a PDF, hostile files inert', { skip: !isRoot && 'needs root for the throwaway account', timeout: 300_000 }, async (t) => {
  const sshd = await startSshd();
  t.after(() => sshd.stop());
  const account = await createAccount();
  t.after(() => account.remove());
  const home = account.home;

  // The log: 20 MB of numbered 100-byte lines.
  const logPath = join(home, 'big.log');
  const line = (n) => `${`line ${String(n).padStart(7, '0')} `.padEnd(99, '.')}\n`;
  let written = 0;
  {
    const parts = [];
    for (; written < 200_000; written++) parts.push(line(written));
    writeFileSync(logPath, parts.join(''));
  }
  // Markdown two directories below its picture.
  await mkdir(join(home, 'docs', 'guide'), { recursive: true });
  await mkdir(join(home, 'assets'), { recursive: true });
  writeFileSync(join(home, 'assets', 'pic.png'), PNG);
  writeFileSync(join(home, 'docs', 'guide', 'intro.md'), '# Intro\n\n![the picture](../../assets/pic.png)\n\nSome $x^2$ maths.\n');
  // Hostile files, with one harmless picture whose arrival shows the document was rendered.
  writeFileSync(
    join(home, 'hostile.md'),
    [
      '# Hostile',
      `<script>${mark('md-script')}</script>`,
      `<img src="nothing.png" onerror="${mark('md-onerror')}">`,
      `[click me](javascript:${mark('md-link')})`,
      `<a href="javascript:${mark('md-raw-link')}">raw</a>`,
      `<svg><script>${mark('md-svg')}</script></svg>`,
      '![fine](assets/pic.png)',
    ].join('\n\n'),
  );
  writeFileSync(
    join(home, 'evil.svg'),
    `<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" onload="${mark('svg-onload')}"><script>${mark('svg-script')}</script><rect width="20" height="20" fill="blue"/></svg>`,
  );
  writeFileSync(join(home, 'doc.pdf'), tinyPdf(1_500_000));
  execFileSync('chown', ['-R', `${account.name}:${account.name}`, home]);

  const { korvane, page, logs } = await startWithPage(t);
  const pwnedRequests = [];
  const pdfRequests = [];
  page.on('request', (r) => {
    const url = new URL(r.url());
    if (url.pathname.startsWith('/pwned-')) pwnedRequests.push(url.pathname);
    if (url.pathname.endsWith('/doc.pdf')) pdfRequests.push(r);
  });

  await keepingArtifacts(t, 'documents', { page, korvane: () => korvane, logs }, async () => {
    await rawCall(page, 'App.AcceptHostKey', ['127.0.0.1', sshd.port, sshd.fingerprint]);
    await addHost(page, { name: 'docs', hostName: '127.0.0.1', port: sshd.port, username: account.name });
    await page.getByTestId('sidebar-host').filter({ hasText: 'docs' }).click({ timeout: WAIT });
    await page.getByTestId('overview-connect').click({ timeout: WAIT });
    const field = page.locator('input[type=password]').first();
    await field.fill(account.password, { timeout: WAIT });
    await field.press('Enter');
    await eventually('the shell connected', async () => (await shellTabIds(page)).length === 1);
    await page.getByTestId('pane-tab').filter({ hasText: 'Overview' }).click();
    await page.getByTestId('overview-badge-files').click({ timeout: WAIT });

    const row = (path) => page.locator(`[data-testid="sftp-row"][data-path="${path}"]`);
    const viewer = (path) => page.locator(`[data-testid="file-viewer"][data-path="${path}"]`);
    const open = async (path) => {
      await row(path).dblclick({ timeout: WAIT });
      await viewer(path).waitFor({ timeout: WAIT });
      return viewer(path);
    };

    // --- The log: the newest 2000 lines, then it keeps up while the host writes.
    const log = await open(logPath);
    const shownLines = () =>
      log.evaluate((el) => {
        const lines = [...el.querySelectorAll('[data-testid="log-line"]')];
        return { count: lines.length, last: lines.at(-1)?.textContent ?? '' };
      });
    await eventually('the last 2000 lines shown', async () => {
      const s = await shownLines();
      return (s.count === 2000 && s.last === line(written - 1).trimEnd()) || s;
    });
    // The host writes about 300 KB a second for six seconds: faster than one window per poll.
    const writer = (async () => {
      for (let i = 0; i < 60; i++) {
        const parts = [];
        for (let k = 0; k < 300; k++) parts.push(line(written++));
        appendFileSync(logPath, parts.join(''));
        await sleep(100);
      }
    })();
    const grewFrom = Date.now();
    await writer;
    await eventually(
      'the view caught up with the last line written',
      async () => {
        const s = await shownLines();
        return (s.count === 2000 && s.last === line(written - 1).trimEnd()) || s;
      },
      30_000,
    );
    t.diagnostic(`log: ${60 * 300 * 100} bytes appended over ${((Date.now() - grewFrom) / 1000).toFixed(1)} s were on screen ${Date.now() - grewFrom} ms after the writer started`);
    // And it goes on following: one more line arrives on screen.
    appendFileSync(logPath, 'the very last line\n');
    await eventually('the new line shown', async () => (await shownLines()).last === 'the very last line');

    // --- Markdown: the picture two directories up is loaded from the host.
    await row(join(home, 'docs')).click();
    await row(join(home, 'docs', 'guide')).click({ timeout: WAIT });
    const md = await open(join(home, 'docs', 'guide', 'intro.md'));
    const pic = md.locator('[data-testid="markdown-view"] img');
    await eventually('the picture loaded', async () => (await pic.evaluate((img) => img.complete && img.naturalWidth)) === 1);
    assert.match(await pic.getAttribute('src'), /^\/sftp-resource\/[^/]+\/.*\/assets\/pic\.png\?v=[0-9a-z]+$/);
    await md.locator('.katex').first().waitFor({ timeout: WAIT });

    // --- PDF: the first page drawn, its bytes fetched in ranges.
    const pdf = await open(join(home, 'doc.pdf'));
    const pageCanvas = pdf.locator('canvas[data-page="1"][data-drawn="true"]');
    await pageCanvas.waitFor({ timeout: 30_000 });
    const centre = await pageCanvas.evaluate((c) => [...c.getContext('2d').getImageData(c.width / 2, c.height / 2, 1, 1).data]);
    assert.ok(centre[0] > 200 && centre[1] < 60 && centre[2] < 60, `the page is red: ${centre}`);
    const ranged = await Promise.all(pdfRequests.map(async (r) => [r.headers()['range'], (await r.response())?.status()]));
    assert.ok(
      ranged.some(([range, status]) => range && status === 206),
      `a range request answered 206: ${JSON.stringify(ranged)}`,
    );

    // --- Hostile Markdown and SVG: nothing runs.
    const hostile = await open(join(home, 'hostile.md'));
    const fine = hostile.locator('img[alt="fine"]');
    await eventually('the harmless picture loaded (the document is rendered)', async () => (await fine.evaluate((img) => img.complete && img.naturalWidth)) === 1);
    for (const link of await hostile.locator('[data-testid="markdown-view"] a').all()) await link.click();
    const svg = await open(join(home, 'evil.svg'));
    const svgPicture = svg.getByTestId('image-view');
    await eventually('the SVG drawn as a picture', async () => (await svgPicture.evaluate((img) => img.complete && img.naturalWidth)) === 20);
    assert.equal(await page.locator('[data-testid="file-viewer"] svg script').count(), 0, 'no SVG script in the page');
    // The page is live: a bridge call answers after everything above.
    assert.equal((await rawCall(page, 'App.GetVersion', [])).error, undefined);
    assert.equal(await page.evaluate(() => window.__pwned), undefined, 'no payload ran');
    assert.deepEqual(pwnedRequests, [], 'no payload asked for its URL');
  });
});

// @vitest-environment jsdom
// The document viewers inside the file viewer frame: rendered Markdown with
// pictures from the host and links sorted by what they name, hostile files
// that run nothing, SVG source edits saved as text, the details card's hex
// dump, the archive listing and the log follower.
import { EditorView } from '@codemirror/view';
import { flushSync, mount, unmount } from 'svelte';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../../i18n';
import { $testid as byTestId, fakeBridge, type FakeBridge, type Handler } from '../../../test-utils/fakeBridge';
import type { FileContent } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import { textToBase64 } from '../../documents/base64Text';
import { sftpStore } from '../../sftp/sftpStore.svelte';
import { installEditorLayout } from '../sftp/fixtures/editorLayout';
import { loadCodeViewer } from '../sftp/lazyCodeViewer.svelte';
import SftpFileViewer from '../sftp/SftpFileViewer.svelte';

function file(path: string, over: Partial<FileContent> = {}): FileContent {
  const content = over.content ?? '';
  return { path, content, encoding: 'utf8', size: content.length, truncated: false, modTime: '2026-03-01T10:00:00Z', accessTime: '', mimeHint: 'code', ...over };
}

let restoreLayout: () => void;
beforeAll(async () => {
  restoreLayout = installEditorLayout();
  await loadCodeViewer();
});
afterAll(() => restoreLayout());

let root: Record<string, unknown> | null = null;
afterEach(() => {
  if (root) unmount(root);
  root = null;
  document.body.innerHTML = '';
  sftpStore.destroy('s1');
  delete (window as { __pwned?: unknown }).__pwned;
});

function show(path: string, handlers: Record<string, Handler>, onNavigate?: (p: string, f?: string) => void): FakeBridge {
  setLocale('en');
  const b = fakeBridge({ 'App.GetSetting': () => '', ...handlers });
  setBridge(b);
  root = mount(SftpFileViewer, { target: document.body, props: { sessionId: 's1', path, mode: '-rw-r--r--', canEdit: true, onNavigate } });
  flushSync();
  return b;
}

async function settled(): Promise<void> {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
  flushSync();
}

async function rendered(): Promise<HTMLElement> {
  await vi.waitFor(() => expect(byTestId('markdown-view')?.getAttribute('data-rendered')).toBe('true'), { timeout: 8000 });
  return byTestId('markdown-view')!;
}

describe('markdown in the frame', () => {
  it('loads a relative picture from the right directory on the host, two levels down', async () => {
    const doc = '/home/u/docs/guide/intro.md';
    show(doc, { 'App.SFTPRead': (_s, p) => file(p as string, { content: '![diagram](../../assets/img/d.png)\n', mimeHint: 'markdown' }) });
    const view = await rendered();
    const src = view.querySelector('img')?.getAttribute('src') ?? '';
    expect(src).toMatch(/^\/sftp-resource\/s1\/home\/u\/assets\/img\/d\.png\?v=[0-9a-z]+$/);
  });

  it('shows front matter as a table above the document', async () => {
    show('/d/a.md', { 'App.SFTPRead': (_s, p) => file(p as string, { content: '---\ntranslation:\n  de: Hallo\ntitle: T\n---\n# Body\n', mimeHint: 'markdown' }) });
    const view = await rendered();
    expect(byTestId('front-matter')?.querySelector('summary')?.textContent).toBe('Front matter (2)');
    expect(document.querySelectorAll('[data-testid="front-matter-row"]')).toHaveLength(3);
    expect(view.querySelector('h1')?.textContent).toBe('Body');
  });

  it('hostile markdown runs nothing, and its script link does nothing when clicked', async () => {
    const hostile = '<script>window.__pwned = 1</script>\n\n<img src="x.png" onerror="window.__pwned = 2">\n\n[run](javascript:window.__pwned=3)\n';
    const navigate = vi.fn();
    const b = show('/d/evil.md', { 'App.SFTPRead': (_s, p) => file(p as string, { content: hostile, mimeHint: 'markdown' }) }, navigate);
    const view = await rendered();
    view.querySelector('img')?.dispatchEvent(new Event('error'));
    view.querySelector('a')?.click();
    await settled();
    expect(view.querySelector('script')).toBeNull();
    expect((window as { __pwned?: unknown }).__pwned).toBeUndefined();
    expect(navigate).not.toHaveBeenCalled();
    expect(b.calls.filter((c) => c.op === 'App.OpenExternalURL')).toEqual([]);
  });

  it('web links open outside; paths open on the host, absolute ones with the document-relative fallback', async () => {
    const navigate = vi.fn();
    const b = show(
      '/home/u/docs/a.md',
      { 'App.SFTPRead': (_s, p) => file(p as string, { content: '[web](https://example.com/x) [abs](/etc/hosts) [rel](../b.md) [top](#top)\n', mimeHint: 'markdown' }) },
      navigate,
    );
    const view = await rendered();
    const links = [...view.querySelectorAll('a')];
    for (const a of links) a.click();
    await settled();
    expect(b.calls.filter((c) => c.op === 'App.OpenExternalURL').map((c) => c.args)).toEqual([['https://example.com/x']]);
    expect(navigate.mock.calls).toEqual([
      ['/etc/hosts', '/home/u/docs/etc/hosts'],
      ['/home/u/b.md', undefined],
    ]);
  });

  it('the source view is the editor in markdown, with the way back', async () => {
    show('/d/a.md', { 'App.SFTPRead': (_s, p) => file(p as string, { content: '# T\n', mimeHint: 'markdown' }) });
    await rendered();
    byTestId('doc-view-source')?.click();
    await settled();
    expect(byTestId('editor-language')?.textContent).toBe('markdown');
    byTestId('doc-view-rendered')?.click();
    await settled();
    expect(byTestId('markdown-viewer')).not.toBeNull();
  });
});

describe('SVG', () => {
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4" onload="window.__pwned=1"><script>window.__pwned=2</script><rect width="4" height="4"/></svg>';

  it('opens as a picture, never as live markup in the page', async () => {
    show('/d/pic.svg', { 'App.SFTPReadImage': (_s, p) => file(p as string, { content: textToBase64(svg), encoding: 'base64', mimeHint: 'image' }) });
    await settled();
    const img = byTestId<HTMLImageElement>('image-view');
    expect(img?.getAttribute('src')).toBe(`data:image/svg+xml;base64,${textToBase64(svg)}`);
    expect(document.querySelector('svg, script')).toBeNull();
    expect((window as { __pwned?: unknown }).__pwned).toBeUndefined();
  });

  it('its source edits save as text, and the picture is drawn from the new bytes', async () => {
    let onHost = svg;
    const b = show('/d/pic.svg', {
      'App.SFTPReadImage': (_s, p) => file(p as string, { content: textToBase64(onHost), encoding: 'base64', mimeHint: 'image', size: onHost.length }),
      'App.SFTPRead': (_s, p) => file(p as string, { content: onHost, mimeHint: 'image' }),
      'App.SFTPWrite': (_s, _p, text) => {
        onHost = text as string;
      },
    });
    await settled();
    byTestId('doc-view-source')?.click();
    await settled();
    byTestId('editor-edit')?.click();
    flushSync();
    const view = EditorView.findFromDOM(byTestId('editor')!)!;
    expect(view.state.doc.toString()).toBe(svg);
    view.dispatch({ changes: { from: view.state.doc.length, insert: '\n<!-- edited -->' }, userEvent: 'input.type' });
    byTestId('editor-save')?.click();
    await settled();
    const writes = b.calls.filter((c) => c.op === 'App.SFTPWrite');
    expect(writes.map((c) => c.args[2])).toEqual([`${svg}\n<!-- edited -->`]);
    byTestId('doc-view-rendered')?.click();
    await settled();
    expect(byTestId('image-view')?.getAttribute('src')).toBe(`data:image/svg+xml;base64,${textToBase64(`${svg}\n<!-- edited -->`)}`);
  });
});

describe('details card', () => {
  it('a 100-byte binary file shows a hex dump of seven lines, the last one padded', async () => {
    const bytes = Uint8Array.from({ length: 100 }, (_, i) => (i * 7) % 256);
    const b64 = btoa(String.fromCharCode(...bytes));
    show('/d/blob.bin', {
      'App.SFTPRead': (_s, p) => file(p as string, { content: b64, encoding: 'base64', mimeHint: 'binary', size: 100 }),
      'App.SFTPReadImage': (_s, p) => file(p as string, { content: b64, encoding: 'base64', mimeHint: 'image', size: 100 }),
    });
    await settled();
    expect(byTestId('binary-size')?.textContent).toBe('100 B');
    byTestId('binary-hex')?.click();
    await settled();
    const lines = (byTestId('binary-dump')?.textContent ?? '').split('\n');
    expect(lines).toHaveLength(7);
    expect(lines[6]).toMatch(/^00000060  (?:[0-9a-f]{2} ){3}[0-9a-f]{2} +\|.{4} {12}\|$/);
    expect(lines[6]).toHaveLength(lines[0]!.length);
    expect(byTestId('binary-text')).toBeNull();
  });
});

describe('archive', () => {
  it('lists entries with depth and filters them by full name', async () => {
    show('/d/a.tar.gz', {
      'App.SFTPRead': (_s, p) => file(p as string, { encoding: '', content: '', mimeHint: 'binary' }),
      'App.SFTPListArchive': () => [
        { name: 'pkg/', size: 0, isDir: true, modTime: '', mode: 'drwxr-xr-x' },
        { name: 'pkg/lib/main.c', size: 2048, isDir: false, modTime: '2026-01-01T00:00:00Z', mode: '-rw-r--r--' },
        { name: 'pkg/link', size: 0, isDir: false, modTime: '', mode: 'L-rwxrwxrwx', link: 'lib/main.c' },
      ],
    });
    await settled();
    expect(byTestId('archive-count')?.textContent).toBe('3 entries');
    const rows = () => [...document.querySelectorAll<HTMLElement>('[data-testid="archive-row"]')];
    expect(rows().map((r) => r.querySelector('.name')?.textContent?.replace(/\s+/g, ' ').trim())).toEqual(['▶ pkg', '· main.c', '· link → lib/main.c']);
    expect(rows()[1]?.querySelector<HTMLElement>('.name')?.style.paddingLeft).toBe('34px');
    const filter = byTestId<HTMLInputElement>('archive-filter')!;
    filter.value = 'MAIN';
    filter.dispatchEvent(new Event('input'));
    flushSync();
    expect(rows().map((r) => r.querySelector('.name')?.textContent?.replace(/\s+/g, ' ').trim())).toEqual(['· pkg/lib/main.c']);
  });
});

describe('log follower', () => {
  it('shows complete lines from the end, and the rotation notice when the file shrank', async () => {
    const answers = [
      { content: 'one\ntwo\npart', offset: 12, size: 12, rotated: false },
      { content: 'fresh\n', offset: 6, size: 6, rotated: true },
    ];
    const b = show('/var/log/app.log', {
      'App.SFTPRead': (_s, p) => file(p as string, { content: '' }),
      'App.SFTPTail': () => answers.shift(),
    });
    await settled();
    const lines = () => [...document.querySelectorAll('[data-testid="log-line"]')].map((l) => l.textContent);
    expect(lines()).toEqual(['one', 'two']);
    expect(b.calls.find((c) => c.op === 'App.SFTPTail')?.args).toEqual(['s1', '/var/log/app.log', -1, 262144]);
    byTestId('log-follow')?.click(); // pause
    byTestId('log-follow')?.click(); // resume: reads at once
    await settled();
    expect(lines()).toEqual(['fresh']);
    expect(byTestId('log-rotated')?.textContent).toBe('File was rotated — restarted from the end');
  });
});

// @vitest-environment jsdom
// The viewer frame: what it reads, which read wins, what it shows for each
// kind, and where the editor's unsaved edits are recorded.
import { EditorView } from '@codemirror/view';
import { flushSync, mount, unmount } from 'svelte';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setLocale } from '../../../i18n';
import { deferred, type Deferred } from '../../../test-utils/deferred';
import { $testid as byTestId, appError, fakeBridge, type FakeBridge, type Handler } from '../../../test-utils/fakeBridge';
import type { FileContent } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import { sftpStore } from '../../sftp/sftpStore.svelte';
import { installEditorLayout } from './fixtures/editorLayout';
import { loadCodeViewer } from './lazyCodeViewer.svelte';
import SftpFileViewer from './SftpFileViewer.svelte';

function file(path: string, over: Partial<FileContent> = {}): FileContent {
  const content = over.content ?? 'hello\n';
  return {
    path,
    content,
    encoding: 'utf8',
    size: content.length,
    truncated: false,
    modTime: '2026-03-01T10:00:00Z',
    accessTime: '',
    mimeHint: 'code',
    ...over,
  };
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
  setLocale('en');
});

function show(handlers: Record<string, Handler>, over: Partial<{ sessionId: string; path: string; mode: string; canEdit: boolean; ondirty: (d: boolean) => void }> = {}) {
  const b: FakeBridge = fakeBridge(handlers);
  setBridge(b);
  const props = $state({ sessionId: 's1', path: '/srv/VERSION', mode: '-rw-r--r--', canEdit: true, ...over });
  root = mount(SftpFileViewer, { target: document.body, props });
  flushSync();
  return { b, props };
}

async function settled(): Promise<void> {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
  flushSync();
}

const frame = () => byTestId('file-viewer');
const text = (id: string) => byTestId(id)?.textContent?.replace(/\s+/g, ' ').trim();

describe('reading', () => {
  it('the newest read wins: image A answered after image B never shows', async () => {
    const reads: Record<string, Deferred<FileContent>> = { '/img/a.png': deferred(), '/img/b.png': deferred() };
    const { b, props } = show({ 'App.SFTPReadImage': (_s, p) => reads[p as string]?.promise }, { path: '/img/a.png' });
    props.path = '/img/b.png';
    flushSync();
    reads['/img/b.png']?.resolve(file('/img/b.png', { encoding: 'base64', mimeHint: 'image', size: 2048 }));
    await settled();
    reads['/img/a.png']?.resolve(file('/img/a.png', { encoding: 'base64', mimeHint: 'image', size: 512 }));
    await settled();
    expect(b.ops()).toEqual(['App.SFTPReadImage', 'App.SFTPReadImage']);
    expect(frame()?.dataset.path).toBe('/img/b.png');
    expect(text('viewer-info')).toContain('2.0 KB');
    expect(text('viewer-info')).not.toContain('512 B');
  });

  it('the same session and path given again are not read again', async () => {
    const { b, props } = show({ 'App.SFTPRead': (_s, p) => file(p as string) });
    await settled();
    props.path = '/srv/VERSION';
    props.mode = '-rw-rw-r--';
    flushSync();
    await settled();
    expect(b.ops()).toEqual(['App.SFTPRead']);
  });

  it.each<[string, Error, string[]]>([
    [
      'a permission error, with the hint about owners and groups',
      appError('SFTP_002', 'permission denied'),
      ['Permission denied', '/srv/VERSION', "the 'adm' group"],
    ],
    ['an error without a text of its own', appError('XYZ_999', 'odd'), ['An unknown error occurred', '/srv/VERSION']],
  ])('%s', async (_why, error, expected) => {
    show({ 'App.SFTPRead': () => Promise.reject(error) });
    await settled();
    for (const part of expected) expect(text('viewer-error')).toContain(part);
  });
});

describe('what is shown', () => {
  it('VERSION read as text is editable plain text, with its lines counted', async () => {
    show({ 'App.SFTPRead': (_s, p) => file(p as string, { content: '1.4.2\n' }) });
    await settled();
    expect(frame()?.dataset.kind).toBe('code');
    expect(text('viewer-badge')).toBe('text');
    expect(text('viewer-lines')).toBe('2 lines');
    expect(byTestId('editor')).not.toBeNull();
    expect(byTestId('editor-edit')).not.toBeNull();
  });

  it.each<[string, Partial<{ mode: string; canEdit: boolean; path: string }>, boolean]>([
    ['a file without the owner write bit', { mode: '-r--r--r--' }, true],
    ['a caller that does not allow editing', { canEdit: false }, false],
    ['a kind that is read-only by default', { path: '/srv/Cargo.lock' }, false],
  ])('%s offers no Edit', async (_why, over, readOnlyMark) => {
    show({ 'App.SFTPRead': (_s, p) => file(p as string) }, over);
    await settled();
    expect(byTestId('editor')).not.toBeNull();
    expect(byTestId('editor-edit')).toBeNull();
    expect(byTestId('viewer-read-only') !== null).toBe(readOnlyMark);
  });

  it('markdown is rendered, its source a click away', async () => {
    show({ 'App.SFTPRead': (_s, p) => file(p as string, { content: '# Title\n', mimeHint: 'markdown' }) }, { path: '/srv/README.md' });
    await settled();
    expect(text('viewer-badge')).toBe('Markdown');
    expect(byTestId('markdown-viewer')).not.toBeNull();
    expect(byTestId('editor')).toBeNull();
  });

  it.each<[string, string, Partial<FileContent>, string, string]>([
    ['an image', '/srv/a.png', { encoding: 'base64', mimeHint: 'image', content: 'iVBORw0KGgo=' }, 'Image', 'image-viewer'],
    ['a PDF', '/srv/doc.pdf', { encoding: 'base64', mimeHint: 'pdf' }, 'PDF', 'pdf-view'],
    ['a binary file', '/srv/blob.bin', { encoding: 'base64', mimeHint: 'binary' }, 'Binary', 'binary-info'],
    ['an archive', '/srv/a.tar.gz', { encoding: 'base64', mimeHint: 'binary' }, 'Archive', 'archive-viewer'],
    ['a log', '/srv/app.log', { content: 'x\n' }, 'Log', 'log-viewer'],
    ['an HTML page', '/srv/index.html', { content: '<p>x</p>', mimeHint: 'html' }, 'html', 'html-viewer'],
  ])('%s goes to its viewer', async (_why, path, over, badge, viewer) => {
    show(
      {
        'App.SFTPRead': (_s, p) => file(p as string, over),
        'App.SFTPReadImage': (_s, p) => file(p as string, over),
        'App.SFTPListArchive': () => [],
        'App.SFTPTail': () => ({ content: '', offset: 0, size: 0, rotated: false }),
        'App.GetSetting': () => '',
      },
      { path },
    );
    await settled();
    expect(text('viewer-badge')).toBe(badge);
    expect(byTestId(viewer)).not.toBeNull();
    expect(byTestId('editor')).toBeNull();
  });

  it('a file above the read limit gets the details card, not the editor', async () => {
    show(
      { 'App.SFTPRead': (_s, p) => file(p as string, { content: '', encoding: '', truncated: true, size: 3 * 1024 * 1024 }), 'App.GetSetting': () => '' },
      { path: '/srv/big.json' },
    );
    await settled();
    expect(text('viewer-badge')).toBe('binary');
    expect(text('viewer-info')).toContain('3.0 MB');
    expect(byTestId('binary-too-large')).not.toBeNull();
    expect(byTestId('editor')).toBeNull();
  });
});

describe('unsaved edits', () => {
  function typeInEditor(textToAdd: string): void {
    const dom = byTestId('editor');
    const view = dom ? EditorView.findFromDOM(dom) : null;
    if (!view) throw new Error('no editor');
    view.dispatch({ changes: { from: view.state.doc.length, insert: textToAdd }, userEvent: 'input.type' });
    flushSync();
  }

  it('mark the file in its browser, which pins it', async () => {
    sftpStore.init('s1', '/srv');
    sftpStore.openPreview('s1', '/srv/VERSION', false);
    show({ 'App.SFTPRead': (_s, p) => file(p as string) });
    await settled();
    byTestId('editor-edit')?.click();
    flushSync();
    typeInEditor('x');
    expect(sftpStore.get('s1')?.openPreviews[0]).toMatchObject({ dirty: true, pinned: true });
    expect(sftpStore.dirtyPaths()).toEqual(['/srv/VERSION']);
  });

  it('go to the caller when it takes them, and survive a new session for the same file', async () => {
    const seen: boolean[] = [];
    const { b, props } = show({ 'App.SFTPRead': (_s, p) => file(p as string) }, { ondirty: (d) => seen.push(d) });
    await settled();
    byTestId('editor-edit')?.click();
    flushSync();
    typeInEditor('local edit');
    expect(seen.at(-1)).toBe(true);

    props.sessionId = 's2';
    flushSync();
    expect(byTestId('viewer-loading')).toBeNull();
    await settled();
    expect(b.calls.map((c) => c.args[0])).toEqual(['s1', 's2']);
    const dom = byTestId('editor');
    expect(dom && EditorView.findFromDOM(dom)?.state.doc.toString()).toBe('hello\nlocal edit');
    expect(sftpStore.dirtyPaths()).toEqual([]);
  });
});

// @vitest-environment jsdom
// A file as a workspace tab, shown over the host's current session: the
// hint without one, unsaved edits kept across a dropped connection and
// counted for the quit and close warnings.
import { EditorView } from '@codemirror/view';
import { flushSync, mount, unmount } from 'svelte';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setLocale } from '../../../i18n';
import { $testid, fakeBridge, settle, type FakeBridge } from '../../../test-utils/fakeBridge';
import type { FileContent } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import type { ConnectForm } from '../../connection/connectRules';
import { connectionStore } from '../../connection/connectionStore.svelte';
import { unsavedPreviews } from '../../sftp/unsavedPreviews';
import { HostTabsStore } from '../../workspace/hostTabsStore.svelte';
import { PaneFlashStore } from '../../workspace/paneFlashStore.svelte';
import { PaneZoomStore } from '../../workspace/paneZoomStore.svelte';
import HostWorkspace from '../hostTabs/HostWorkspace.svelte';
import { ViewRegistry } from '../hostTabs/registry';
import FilePreviewView from './FilePreviewView.svelte';
import { installEditorLayout } from './fixtures/editorLayout';
import { loadCodeViewer } from './lazyCodeViewer.svelte';

const HOST_ID = 3;
const SHELL = 'shell-tab-1';
const FORM: ConnectForm = { id: HOST_ID, name: 'db', hostName: 'db.lan', port: 22, username: 'ann', authMethod: 'password' };
const PATH = '/etc/app.conf';

let restoreLayout: () => void;
beforeAll(async () => {
  restoreLayout = installEditorLayout();
  await loadCodeViewer();
});
afterAll(() => restoreLayout());

let root: Record<string, unknown> | null = null;
let store: HostTabsStore;

afterEach(() => {
  if (root) unmount(root);
  root = null;
  connectionStore.states.remove(SHELL);
  document.body.innerHTML = '';
  setLocale('en');
});

function connect(sessionId: string): void {
  connectionStore.states.apply(SHELL, { type: 'connecting', form: FORM });
  connectionStore.states.apply(SHELL, { type: 'connected', sessionId, form: FORM, security: null, facts: {}, connectedAt: '' });
  flushSync();
}

function drop(): void {
  connectionStore.states.apply(SHELL, { type: 'closed', reconnect: true });
  flushSync();
}

function open(state: { path: string; editable: boolean }): { b: FakeBridge; tabId: string } {
  const b = fakeBridge({
    'App.SFTPRead': (_s, p): FileContent => ({
      path: p as string,
      content: 'listen 80\n',
      encoding: 'utf8',
      size: 10,
      truncated: false,
      modTime: '2026-03-01T10:00:00Z',
      accessTime: '',
      mimeHint: 'code',
    }),
  });
  setBridge(b);
  store = new HostTabsStore();
  const tabId = store.openTab(HOST_ID, { kind: 'filePreview', title: 'app.conf', state: { sessionId: '', ...state } });
  const registry = new ViewRegistry();
  registry.register('filePreview', FilePreviewView);
  root = mount(HostWorkspace, {
    target: document.body,
    props: { hostId: HOST_ID, store, zoom: new PaneZoomStore(), flash: new PaneFlashStore(), registry, openOverview: false },
  });
  flushSync();
  return { b, tabId };
}

function editor(): EditorView {
  const dom = $testid('editor');
  const view = dom ? EditorView.findFromDOM(dom) : null;
  if (!view) throw new Error('no editor');
  return view;
}

describe('file tab', () => {
  it('asks for a connection until the host has a session, then shows the file over it and records the session', async () => {
    const { b, tabId } = open({ path: PATH, editable: true });
    expect($testid('file-preview-no-session')?.textContent).toBe('Connect to a host first to browse files.');
    connect('sess-a');
    await settle();
    expect(b.calls.map((c) => [c.op, ...c.args])).toEqual([['App.SFTPRead', 'sess-a', PATH]]);
    expect($testid('file-viewer')?.dataset.path).toBe(PATH);
    expect(store.findTab(HOST_ID, tabId)?.state).toMatchObject({ sessionId: 'sess-a' });
  });

  it('a tab without a path shows that the file could not be loaded', () => {
    connect('sess-a');
    open({ path: '', editable: true });
    expect($testid('file-preview-invalid')?.textContent).toBe('Failed to load file');
  });

  it('follows the tab editable flag', async () => {
    connect('sess-a');
    open({ path: PATH, editable: false });
    await settle();
    expect($testid('editor')).not.toBeNull();
    expect($testid('editor-edit')).toBeNull();
  });

  it('keeps unsaved edits through a dropped connection and moves them to the new session', async () => {
    connect('sess-a');
    const { b, tabId } = open({ path: PATH, editable: true });
    await settle();
    $testid('editor-edit')?.click();
    flushSync();
    const view = editor();
    view.dispatch({ changes: { from: 0, insert: '# mine\n' }, userEvent: 'input.type' });
    flushSync();
    expect(unsavedPreviews.paths('sess-a')).toEqual([PATH]);

    drop();
    expect($testid('file-preview-offline')).not.toBeNull();
    expect(editor().state.doc.toString()).toBe('# mine\nlisten 80\n');

    connect('sess-b');
    await settle();
    expect(editor().state.doc.toString()).toBe('# mine\nlisten 80\n');
    expect(unsavedPreviews.paths('sess-b')).toEqual([PATH]);
    expect(unsavedPreviews.paths('sess-a')).toEqual([]);
    expect(b.calls.map((c) => c.args[0])).toEqual(['sess-a', 'sess-b']);

    store.closeTab(HOST_ID, tabId);
    flushSync();
    expect(unsavedPreviews.count()).toBe(0);
  });

  it('a clean file gives way to the hint when the connection drops', async () => {
    connect('sess-a');
    open({ path: PATH, editable: true });
    await settle();
    drop();
    expect($testid('file-preview-no-session')).not.toBeNull();
  });

  it('reload fetches the file again and drops the edits', async () => {
    connect('sess-a');
    const { b } = open({ path: PATH, editable: true });
    await settle();
    $testid('editor-edit')?.click();
    flushSync();
    editor().dispatch({ changes: { from: 0, insert: 'x' }, userEvent: 'input.type' });
    flushSync();
    $testid('file-preview-reload')?.click();
    flushSync();
    await settle();
    expect(b.ops()).toEqual(['App.SFTPRead', 'App.SFTPRead']);
    expect(editor().state.doc.toString()).toBe('listen 80\n');
    expect(unsavedPreviews.count()).toBe(0);
  });
});

// @vitest-environment jsdom
// The code editor over a fake backend holding one file: dirty tracking, the
// save flow with its conflict check, Save As, positions and the hotkeys.
import { EditorView } from '@codemirror/view';
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeAll, afterAll, describe, expect, it } from 'vitest';
import { setLocale } from '../../../i18n';
import { $testid as byTestId, appError, fakeBridge, type FakeBridge } from '../../../test-utils/fakeBridge';
import type { FileContent } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import { installEditorLayout } from './fixtures/editorLayout';
import SftpCodeViewer from './SftpCodeViewer.svelte';
import CodeViewerFromRecord from './fixtures/CodeViewerFromRecord.svelte';

const PATH = '/srv/app/config.yml';
const T0 = '2026-03-01T10:00:00Z';

/** The file on the server; every read answers its current state. */
interface Server {
  text: string;
  modTime: string;
  /** The next write fails with this. */
  writeError?: Error;
}

function contentOf(server: Server, path = PATH): FileContent {
  return {
    path,
    content: server.text,
    encoding: 'utf8',
    size: new TextEncoder().encode(server.text).length,
    truncated: false,
    modTime: server.modTime,
    accessTime: '',
    mimeHint: 'code',
  };
}

let restoreLayout: () => void;
beforeAll(() => {
  restoreLayout = installEditorLayout();
});
afterAll(() => restoreLayout());

let root: Record<string, unknown> | null = null;
let host: HTMLElement;

afterEach(() => {
  if (root) unmount(root);
  root = null;
  document.body.innerHTML = '';
  setLocale('en');
});

function open(server: Server, over: { visible?: boolean; line?: number; column?: number; hidden?: boolean } = {}) {
  const b: FakeBridge = fakeBridge({
    'App.SFTPRead': (_s, p) => contentOf(server, p as string),
    'App.SFTPWrite': (_s, p, text) => {
      const failure = server.writeError;
      server.writeError = undefined;
      if (failure) throw failure;
      if (p === PATH) server.text = text as string;
    },
  });
  setBridge(b);
  const dirty: boolean[] = [];
  const saved: FileContent[] = [];
  const props = $state({
    sessionId: 's1',
    path: PATH,
    content: contentOf(server),
    language: 'yaml',
    canEdit: true,
    visible: over.visible ?? true,
    line: over.line,
    column: over.column,
    ondirty: (d: boolean) => dirty.push(d),
    onsaved: (c: FileContent) => saved.push(c),
  });
  host = document.createElement('div');
  host.hidden = over.hidden === true;
  document.body.appendChild(host);
  root = mount(SftpCodeViewer, { target: host, props });
  flushSync();
  return { b, props, dirty, saved };
}

function view(): EditorView {
  const dom = byTestId('editor');
  const v = dom ? EditorView.findFromDOM(dom) : null;
  if (!v) throw new Error('no editor on the page');
  return v;
}

const doc = () => view().state.doc.toString();
const writes = (b: FakeBridge) => b.calls.filter((c) => c.op === 'App.SFTPWrite').map((c) => c.args.slice(1));

/** Typing at the end, as the editor's input handling dispatches it. */
function type(text: string): void {
  const v = view();
  v.dispatch({ changes: { from: v.state.doc.length, insert: text }, userEvent: 'input.type' });
  flushSync();
}

function click(testid: string): void {
  const el = byTestId(testid);
  if (!el) throw new Error(`no ${testid}`);
  el.click();
  flushSync();
}

async function settled(): Promise<void> {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
  flushSync();
}

function ctrlS(target: EventTarget = window): KeyboardEvent {
  const e = new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true, cancelable: true });
  target.dispatchEvent(e);
  flushSync();
  return e;
}

describe('dirty tracking', () => {
  it('entering edit mode and leaving it untouched is not dirty', () => {
    const { dirty } = open({ text: 'a: 1\n', modTime: T0 });
    click('editor-edit');
    click('editor-cancel');
    expect(dirty.every((d) => !d)).toBe(true);
    expect(view().state.readOnly).toBe(true);
  });

  it('typing marks dirty; undoing back to the original text stays dirty', () => {
    const { dirty } = open({ text: 'a: 1\n', modTime: T0 });
    click('editor-edit');
    type('b: 2\n');
    expect(dirty.at(-1)).toBe(true);
    const v = view();
    v.dispatch({ changes: { from: 5, to: v.state.doc.length }, userEvent: 'undo' });
    flushSync();
    expect(doc()).toBe('a: 1\n');
    expect(dirty.at(-1)).toBe(true);
  });

  it('new content from outside replaces the text without marking it, and is ignored while editing', () => {
    const server = { text: 'a: 1\n', modTime: T0 };
    const { props, dirty } = open(server);
    props.content = contentOf({ text: 'a: 2\n', modTime: T0 });
    flushSync();
    expect(doc()).toBe('a: 2\n');
    expect(dirty).toEqual([]);
    click('editor-edit');
    type('#');
    props.content = contentOf({ text: 'a: 3\n', modTime: T0 });
    flushSync();
    expect(doc()).toBe('a: 2\n#');
  });

  it('outside edit mode neither typing nor replace can change the file', () => {
    open({ text: 'a: 1\n', modTime: T0 });
    expect(view().state.readOnly).toBe(true);
    expect(view().contentDOM.getAttribute('contenteditable')).toBe('false');
  });
});

describe('saving', () => {
  it('writes the text, reads it back and locks again', async () => {
    const server: Server = { text: 'a: 1\n', modTime: T0 };
    const { b, dirty, saved } = open(server);
    click('editor-edit');
    type('b: 2\n');
    click('editor-save');
    await settled();
    expect(writes(b)).toEqual([[PATH, 'a: 1\nb: 2\n']]);
    expect(dirty.at(-1)).toBe(false);
    expect(saved.at(-1)?.content).toBe('a: 1\nb: 2\n');
    expect(byTestId('editor-edit')).not.toBeNull();
    expect(view().state.readOnly).toBe(true);
  });

  it('a change on the server within the same second and of the same size raises the conflict bar', async () => {
    const server: Server = { text: 'port: 80\n', modTime: T0 };
    const { b } = open(server);
    click('editor-edit');
    type('# mine\n');
    server.text = 'port: 81\n'; // same size, same whole-second time
    click('editor-save');
    await settled();
    expect(byTestId('editor-conflict')).not.toBeNull();
    expect(writes(b)).toEqual([]);

    click('editor-conflict-cancel');
    expect(byTestId('editor-conflict')).toBeNull();
    expect(doc()).toBe('port: 80\n# mine\n');
  });

  it('"Reload from server" drops the edits and shows the server text', async () => {
    const server: Server = { text: 'port: 80\n', modTime: T0 };
    const { b, dirty } = open(server);
    click('editor-edit');
    type('# mine\n');
    server.text = 'port: 8080\n';
    server.modTime = '2026-03-01T10:05:00Z';
    click('editor-save');
    await settled();
    click('editor-reload');
    expect(doc()).toBe('port: 8080\n');
    expect(dirty.at(-1)).toBe(false);
    expect(view().state.readOnly).toBe(true);
    expect(writes(b)).toEqual([]);
  });

  it('"Overwrite" writes over the server change', async () => {
    const server: Server = { text: 'port: 80\n', modTime: T0 };
    const { b } = open(server);
    click('editor-edit');
    type('# mine\n');
    server.text = 'port: 81\n';
    click('editor-save');
    await settled();
    click('editor-overwrite');
    await settled();
    expect(writes(b)).toEqual([[PATH, 'port: 80\n# mine\n']]);
    expect(server.text).toBe('port: 80\n# mine\n');
  });

  it('a refused write opens Save As with the file own path; saving there keeps the original file open', async () => {
    const server: Server = { text: 'a\n', modTime: T0, writeError: appError('SFTP_002', 'permission denied') };
    const { b, dirty } = open(server);
    click('editor-edit');
    type('b\n');
    click('editor-save');
    await settled();
    expect(byTestId('editor-error')?.textContent).toBe('File is read-only — choose a different path');
    const input = byTestId<HTMLInputElement>('editor-saveas-input');
    expect(input?.value).toBe(PATH);
    expect(byTestId('editor-save')).toBeNull();
    expect(doc()).toBe('a\nb\n');

    if (!input) throw new Error('no Save As field');
    input.value = '/home/ann/config.yml';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settled();
    expect(writes(b).at(-1)).toEqual(['/home/ann/config.yml', 'a\nb\n']);
    expect(dirty.at(-1)).toBe(false);
    expect(byTestId('editor-saveas-input')).toBeNull();
    expect(doc()).toBe('a\n');
  });

  it('a failed save keeps the edits and says why', async () => {
    const server: Server = { text: 'a\n', modTime: T0, writeError: appError('SFTP_000', 'connection lost') };
    const { dirty } = open(server);
    click('editor-edit');
    type('b\n');
    click('editor-save');
    await settled();
    expect(byTestId('editor-error')?.textContent).toBe('Save failed: connection lost');
    expect(doc()).toBe('a\nb\n');
    expect(dirty.at(-1)).toBe(true);
    expect(view().state.readOnly).toBe(false);
    expect(byTestId('editor-save')).not.toBeNull();
  });
});

describe('hotkeys', () => {
  it('Ctrl+S saves the editor on screen and suppresses the key', async () => {
    const server: Server = { text: 'a\n', modTime: T0 };
    const { b } = open(server);
    click('editor-edit');
    type('b\n');
    const e = ctrlS(view().contentDOM);
    await settled();
    expect(e.defaultPrevented).toBe(true);
    expect(writes(b)).toEqual([[PATH, 'a\nb\n']]);
  });

  it.each<[string, { visible?: boolean; hidden?: boolean }]>([
    ['a viewer its caller hides', { visible: false }],
    ['an editor inside a hidden tab', { hidden: true }],
  ])('Ctrl+S in %s saves nothing', async (_why, over) => {
    const server: Server = { text: 'a\n', modTime: T0 };
    const { b, props } = open(server, over);
    click('editor-edit');
    type('b\n');
    const e = ctrlS();
    await settled();
    expect(e.defaultPrevented).toBe(false);
    expect(b.ops()).toEqual([]);
    // Shown again, the same key saves: the press above reached a live editor.
    props.visible = true;
    host.hidden = false;
    flushSync();
    ctrlS();
    await settled();
    expect(writes(b)).toEqual([[PATH, 'a\nb\n']]);
  });

  it('Ctrl+S outside edit mode or while typing in a field is left alone', async () => {
    const { b } = open({ text: 'a\n', modTime: T0 });
    expect(ctrlS().defaultPrevented).toBe(false);
    click('editor-edit');
    const field = document.createElement('input');
    document.body.appendChild(field);
    expect(ctrlS(field).defaultPrevented).toBe(false);
    await settled();
    expect(b.ops()).toEqual([]);
  });

  it('Ctrl+A anywhere selects the whole document of the editor on screen', () => {
    open({ text: 'one\ntwo\n', modTime: T0 });
    const e = new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    const sel = view().state.selection.main;
    expect(e.defaultPrevented).toBe(true);
    expect([sel.from, sel.to]).toEqual([0, 8]);
  });
});

describe('position', () => {
  const fifty = Array.from({ length: 50 }, (_, i) => `line ${i + 1}`).join('\n');

  it('line 10 000 in a 50-line file puts the cursor on line 50; a new position moves it', () => {
    const { props } = open({ text: fifty, modTime: T0 }, { line: 10_000 });
    const lineOf = () => view().state.doc.lineAt(view().state.selection.main.head).number;
    expect(lineOf()).toBe(50);
    props.line = 7;
    props.column = 3;
    flushSync();
    const head = view().state.selection.main.head;
    expect([lineOf(), head - view().state.doc.line(7).from + 1]).toEqual([7, 3]);
  });

  it('typing does not pull the cursor back when the open-file record is replaced with the same position', () => {
    setBridge(fakeBridge({ 'App.SFTPRead': () => contentOf({ text: fifty, modTime: T0 }) }));
    const props = $state({
      record: { line: 3 } as { line?: number },
      sessionId: 's1',
      path: PATH,
      content: contentOf({ text: fifty, modTime: T0 }),
      language: 'yaml',
      canEdit: true,
    });
    host = document.createElement('div');
    document.body.appendChild(host);
    root = mount(CodeViewerFromRecord, { target: host, props });
    flushSync();
    const v = view();
    expect(v.state.doc.lineAt(v.state.selection.main.head).number).toBe(3);
    const end = v.state.doc.length;
    v.dispatch({ selection: { anchor: end } });
    props.record = { line: 3 };
    flushSync();
    expect(view().state.selection.main.head).toBe(end);
  });
});

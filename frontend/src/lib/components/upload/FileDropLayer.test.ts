// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { deferred, type Deferred } from '../../../test-utils/deferred';
import { $all, $testid, appError, fakeBridge, settle, waitFor, type FakeBridge, type Handler } from '../../../test-utils/fakeBridge';
import type { UploadEntry, UploadPlan, UploadResult } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import { toasts } from '../../stores/toastStore.svelte';
import { ACTIVE_CLASS } from '../../upload/browserDrop';
import type { ShellTarget } from '../../upload/fileDropFlow.svelte';
import { pickAndUpload } from '../../upload/pickAndUpload';
import FileDropLayer from './FileDropLayer.svelte';

const TREE = { 'data-drop-kind': 'files', 'data-drop-ssh': 's1', 'data-drop-dir': '/srv' };
const TERMINAL = { 'data-drop-kind': 'terminal', 'data-drop-tab': 'tab1' };

function entry(name: string, size = 10, exists = false): UploadEntry {
  return { localPath: `/home/u/${name}`, remotePath: `/srv/${name}`, size, exists };
}

function planOf(files: UploadEntry[], skipped: UploadPlan['skipped'] = []): UploadPlan {
  return { dirs: [], files, skipped, totalBytes: files.reduce((s, f) => s + f.size, 0), conflicts: files.filter((f) => f.exists).length };
}

let bridge: FakeBridge;
let shells: Record<string, ShellTarget>;
let plans: Record<string, UploadPlan | Error>;
let run: Deferred<UploadResult>;
let layer: Record<string, unknown> | null = null;

function start(pageDrops = false, extra: Record<string, Handler> = {}): void {
  bridge = fakeBridge({
    'App.SFTPPlanUpload': (_s, _dir, path) => {
      const plan = plans[path as string];
      if (plan instanceof Error) throw plan;
      return plan ?? planOf([]);
    },
    'App.SFTPRunUpload': () => run.promise,
    ...extra,
  });
  setBridge(bridge);
  layer = mount(FileDropLayer, { target: document.body, props: { shells: { shell: (id: string) => shells[id] ?? null }, pageDrops } });
  flushSync();
}

/** Drops local paths (named by their base names) as the desktop shell reports it. */
async function dropDesktop(attributes: Record<string, string>, names: string[]): Promise<void> {
  bridge.emit('files:dropped', { paths: names.map((n) => `/home/u/${n}`), targetId: '', targetClass: [], attributes });
  await settle();
}

function planEach(files: UploadEntry[]): void {
  for (const f of files) plans[f.localPath] = planOf([f]);
}

const click = async (id: string) => {
  const el = $testid(id);
  if (!el) throw new Error(`no ${id}`);
  el.click();
  await settle();
};

const runCalls = () => bridge.calls.filter((c) => c.op === 'App.SFTPRunUpload');
const toastList = () => toasts.items.map((t) => ({ code: t.code, message: t.message, hosts: t.hosts }));

beforeEach(() => {
  shells = {};
  plans = {};
  run = deferred();
});

afterEach(() => {
  if (layer) void unmount(layer);
  layer = null;
  setBridge(null);
  toasts.dismissAll();
  document.body.innerHTML = '';
});

describe('dropping on a terminal', () => {
  const live: ShellTarget = { sessionId: 'ssh-1', live: true, cwd: '/home/u/src', sftp: true, hostLabel: 'web1' };

  it.each<[string, ShellTarget | undefined, Array<{ code: string; message?: string; hosts: string[] }>]>([
    [
      'a shell that never reported its directory says so and uploads nothing',
      { ...live, cwd: undefined },
      [{ code: 'SFTP_000', message: 'This shell has not reported its directory, so there is nowhere to put the file. Shell integration reports it — see Settings.', hosts: ['web1'] }],
    ],
    ['a host without SFTP says so', { ...live, sftp: false }, [{ code: 'SFTP_006', message: 'This host offers no SFTP, so a dropped file has no way across.', hosts: ['web1'] }]],
    ['a shell without a live session does nothing', { ...live, live: false }, []],
    ['a tab that is no shell does nothing', undefined, []],
  ])('%s', async (_, shell, shown) => {
    if (shell) shells['tab1'] = shell;
    start();
    await dropDesktop(TERMINAL, ['a.txt']);
    expect(toastList()).toEqual(shown);
    expect(bridge.ops()).not.toContain('App.SFTPPlanUpload');
    expect($testid('drop-confirm-dialog')).toBeNull();
  });

  it('plans into the shell’s directory on its session and says so', async () => {
    shells['tab1'] = live;
    plans['/home/u/a.txt'] = planOf([entry('a.txt')]);
    start();
    await dropDesktop(TERMINAL, ['a.txt']);
    expect(bridge.calls.find((c) => c.op === 'App.SFTPPlanUpload')?.args).toEqual(['ssh-1', '/home/u/src', '/home/u/a.txt']);
    expect($testid('drop-confirm-dialog')?.textContent).toContain("Copy 1 file(s) into this shell's working directory: /home/u/src");
  });
});

describe('planning and confirming a drop on the tree', () => {
  it('nine files list eight names, then "…and 1 more"; cancelling uploads nothing', async () => {
    const files = Array.from({ length: 9 }, (_, i) => entry(`f${i + 1}`));
    planEach(files);
    start();
    await dropDesktop(TREE, files.map((f) => f.localPath.slice(8)));
    const details = [...($testid('drop-confirm-dialog-details')?.querySelectorAll('li') ?? [])].map((li) => li.textContent);
    expect(details).toEqual(['f1', 'f2', 'f3', 'f4', 'f5', 'f6', 'f7', 'f8', '…and 1 more']);
    expect($testid('drop-confirm-dialog')?.textContent).toContain('Copy 9 file(s) into this directory: /srv');
    await click('drop-confirm-dialog-cancel');
    expect($testid('drop-confirm-dialog')).toBeNull();
    expect(runCalls()).toEqual([]);
  });

  it('a drop of which nothing could be read says so, with no dialog', async () => {
    plans['/home/u/a'] = planOf([], [{ localPath: '/home/u/a', reason: 'unreadable' }]);
    plans['/home/u/b'] = planOf([], [{ localPath: '/home/u/b', reason: 'symlink' }]);
    start();
    await dropDesktop(TREE, ['a', 'b']);
    expect(toastList()).toEqual([{ code: 'SFTP_005', message: 'Nothing could be read from what you dropped', hosts: [] }]);
    expect($testid('drop-confirm-dialog')).toBeNull();
  });

  it('a path that cannot be planned is reported by its name; the others go on', async () => {
    plans['/home/u/gone.txt'] = appError('SFTP_001', 'no such file');
    plans['/home/u/ok.txt'] = planOf([entry('ok.txt')]);
    start();
    await dropDesktop(TREE, ['gone.txt', 'ok.txt']);
    expect(toastList()).toEqual([{ code: 'SFTP_001', message: 'no such file', hosts: ['gone.txt'] }]);
    expect($testid('drop-confirm-dialog')?.textContent).toContain('Copy 1 file(s)');
  });

  it('a second drop while one is being asked about is ignored', async () => {
    planEach([entry('a'), entry('b')]);
    start();
    await dropDesktop(TREE, ['a']);
    await dropDesktop(TREE, ['b']);
    expect(bridge.calls.filter((c) => c.op === 'App.SFTPPlanUpload')).toHaveLength(1);
    expect($all('drop-confirm-dialog')).toHaveLength(1);
  });
});

describe('conflict questions', () => {
  // Seven files; c1…c5 are already on the server.
  const files = [entry('new1'), entry('c1', 2048, true), entry('c2', 10, true), entry('new2'), entry('c3', 10, true), entry('c4', 10, true), entry('c5', 10, true)];

  async function upToQuestions(): Promise<void> {
    planEach(files);
    start();
    await dropDesktop(TREE, files.map((f) => f.localPath.slice(8)));
    await click('drop-confirm-dialog-confirm');
  }

  it('Skip all on the second of five uploads the new files and the first, answered Overwrite', async () => {
    await upToQuestions();
    expect($testid('upload-conflict-message')?.textContent).toBe('c1 already exists on the server.');
    expect($testid('upload-conflict-size')?.textContent).toBe('2.0 KB');
    expect($testid('upload-conflict-remaining')?.textContent).toBe('4 more like this one.');
    await click('upload-conflict-overwrite');
    expect($testid('upload-conflict-message')?.textContent).toBe('c2 already exists on the server.');
    await click('upload-conflict-skip-all');
    expect($testid('upload-conflict-dialog')).toBeNull();
    const sent = (runCalls()[0]?.args[2] as UploadEntry[]).map((f) => f.remotePath);
    expect(sent).toEqual(['/srv/new1', '/srv/c1', '/srv/new2']);
  });

  it('the last question offers no "all" answers', async () => {
    await upToQuestions();
    for (let i = 0; i < 4; i++) await click('upload-conflict-skip');
    expect($testid('upload-conflict-message')?.textContent).toBe('c5 already exists on the server.');
    expect($testid('upload-conflict-skip-all')).toBeNull();
    expect($testid('upload-conflict-overwrite-all')).toBeNull();
    expect($testid('upload-conflict-remaining')).toBeNull();
  });

  it.each([
    ['Cancel', 'upload-conflict-cancel'],
    ['closing the dialog', 'upload-conflict-dialog-overlay'],
  ])('%s in the middle of the questions uploads nothing, not even the files answered before', async (_, control) => {
    await upToQuestions();
    await click('upload-conflict-overwrite');
    await click('upload-conflict-overwrite');
    if (control.endsWith('overlay')) {
      const overlay = $testid(control)!;
      overlay.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      overlay.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      await settle();
    } else {
      await click(control);
    }
    expect($testid('upload-conflict-dialog')).toBeNull();
    expect(runCalls()).toEqual([]);
    expect($testid('upload-progress')).toBeNull();
  });
});

describe('the progress panel', () => {
  async function running(files: UploadEntry[]): Promise<void> {
    planEach(files);
    start();
    await dropDesktop(TREE, files.map((f) => f.localPath.slice(8)));
    await click('drop-confirm-dialog-confirm');
    await waitFor(() => $testid('upload-progress'));
  }

  const percent = () => Number($testid('upload-progress')?.dataset['percent']);

  it('three empty files show the file ratio: 0, 33, 67, 100 %', async () => {
    const files = [entry('a', 0), entry('b', 0), entry('c', 0)];
    await running(files);
    expect(runCalls()[0]?.args.slice(0, 2)).toEqual(['s1', []]);
    const shown: number[] = [percent()];
    expect($testid('upload-progress-file')?.textContent).toBe('File 1 of 3');
    for (const done of [1, 2, 3]) {
      bridge.emit('sftp:upload:progress', { done, total: 3, bytes: 0, totalBytes: 0, current: files[Math.min(done, 2)]!.localPath });
      shown.push(percent());
    }
    expect(shown).toEqual([0, 33, 67, 100]);
    expect($testid('upload-progress-file')?.textContent).toBe('File 3 of 3');
    expect($testid('upload-progress-bytes')?.textContent).toBe('0 B / 0 B · 100%');
  });

  it('a single file shows its bytes and no "File n of" line', async () => {
    await running([entry('big.iso', 4 * 1024 ** 3)]);
    expect($testid('upload-progress-file')).toBeNull();
    expect($testid('upload-progress-current')?.textContent).toBe('big.iso');
    expect($testid('upload-progress-current')?.title).toBe('/home/u/big.iso');
    bridge.emit('sftp:upload:progress', { done: 0, total: 1, bytes: 1024 ** 3, totalBytes: 4 * 1024 ** 3, current: '/home/u/big.iso' });
    expect($testid('upload-progress-bytes')?.textContent).toBe('1.00 GB / 4.00 GB · 25%');
  });

  it('Cancel asks the backend to stop; failures are summed up with the first reason and the panel goes', async () => {
    await running([entry('a'), entry('b'), entry('c')]);
    await click('upload-progress-cancel');
    expect(bridge.ops()).toContain('App.SFTPCancelUpload');
    run.resolve({
      uploaded: 1,
      bytes: 10,
      failed: [
        { localPath: '/home/u/b', remotePath: '/srv/b', message: 'permission denied' },
        { localPath: '/home/u/c', remotePath: '/srv/c', message: 'cancelled' },
      ],
      cancelled: true,
    });
    await settle();
    expect($testid('upload-progress')).toBeNull();
    expect(toastList()).toEqual([{ code: 'SFTP_005', message: '1 uploaded, 2 failed — permission denied', hosts: [] }]);
  });

  it('a progress event with no panel up is ignored, and a transfer that throws is reported', async () => {
    planEach([entry('a')]);
    start();
    bridge.emit('sftp:upload:progress', { done: 0, total: 1, bytes: 5, totalBytes: 10, current: '/x' });
    expect($testid('upload-progress')).toBeNull();
    await dropDesktop(TREE, ['a']);
    await click('drop-confirm-dialog-confirm');
    run.reject(appError('SFTP_004', 'no active SFTP session'));
    await settle();
    expect($testid('upload-progress')).toBeNull();
    expect(toastList()).toEqual([{ code: 'SFTP_004', message: 'no active SFTP session', hosts: [] }]);
  });
});

/** A drag event as the browser sends it for files from the desktop (jsdom has no DataTransfer). */
function fileDrag(type: string, items: DataTransferItem[] = []): Event & { dataTransfer: { dropEffect: string } } {
  const event = new Event(type, { bubbles: true, cancelable: true });
  const dataTransfer = { types: ['Files'], items, files: [], dropEffect: 'none' };
  Object.defineProperty(event, 'dataTransfer', { value: dataTransfer });
  return event as Event & { dataTransfer: { dropEffect: string } };
}

function droppedFile(name: string, text: string): DataTransferItem {
  const file = new File([text], name);
  const entry = { isFile: true, isDirectory: false, name, fullPath: `/${name}`, file: (ok: (f: File) => void) => ok(file) };
  return { kind: 'file', type: '', getAsFile: () => file, webkitGetAsEntry: () => entry } as unknown as DataTransferItem;
}

describe('browser mode', () => {
  function pageWithTree(): { tree: HTMLElement; row: HTMLElement; other: HTMLElement } {
    const tree = document.createElement('div');
    for (const [k, v] of Object.entries(TREE)) tree.setAttribute(k, v);
    const row = document.createElement('div');
    for (const [k, v] of Object.entries({ ...TREE, 'data-drop-dir': '/srv/sub' })) row.setAttribute(k, v);
    const label = document.createElement('span');
    row.append(label);
    tree.append(row);
    const other = document.createElement('div');
    document.body.append(tree, other);
    return { tree, row: label, other };
  }

  const pieceHandlers = (log: string[]): Record<string, Handler> => ({
    'App.SFTPList': (_s, dir) => {
      log.push(`list ${dir}`);
      return dir === '/srv/sub' ? [{ name: 'b.txt', path: '/srv/sub/b.txt', isDir: false }] : [];
    },
    'App.SFTPUploadAbort': (_s, path) => void log.push(`abort ${path}`),
    'App.SFTPUploadChunk': (_s, path, offset, b64) => void log.push(`chunk ${path} @${offset} ${atob(b64 as string)}`),
    'App.SFTPUploadFinish': (_s, path, size) => void log.push(`finish ${path} ${size}`),
  });

  it('highlights the innermost target under a file drag, and keeps the browser from opening the file elsewhere', () => {
    start(true);
    const { tree, row, other } = pageWithTree();
    const over = fileDrag('dragover');
    row.dispatchEvent(over);
    expect(over.defaultPrevented).toBe(true);
    expect(over.dataTransfer.dropEffect).toBe('copy');
    expect(row.parentElement?.classList.contains(ACTIVE_CLASS)).toBe(true);
    expect(tree.classList.contains(ACTIVE_CLASS)).toBe(false);

    const elsewhere = fileDrag('dragover');
    other.dispatchEvent(elsewhere);
    expect(elsewhere.defaultPrevented).toBe(true);
    expect(elsewhere.dataTransfer.dropEffect).toBe('none');
    expect(document.querySelector(`.${ACTIVE_CLASS}`)).toBeNull();
  });

  it('a drop on a row plans against the remote listing, asks, and sends the bytes page-side', async () => {
    const log: string[] = [];
    start(true, pieceHandlers(log));
    const { row } = pageWithTree();
    row.dispatchEvent(fileDrag('dragover'));
    const drop = fileDrag('drop', [droppedFile('a.txt', 'hello'), droppedFile('b.txt', 'bye')]);
    row.dispatchEvent(drop);
    expect(drop.defaultPrevented).toBe(true);
    expect(document.querySelector(`.${ACTIVE_CLASS}`)).toBeNull();
    await waitFor(() => $testid('drop-confirm-dialog'));
    expect($testid('drop-confirm-dialog')?.textContent).toContain('Copy 2 file(s) into this directory: /srv/sub');
    await click('drop-confirm-dialog-confirm');
    expect($testid('upload-conflict-message')?.textContent).toBe('b.txt already exists on the server.');
    await click('upload-conflict-overwrite');
    await waitFor(() => log.includes('finish /srv/sub/b.txt 3'));
    expect(log).toEqual([
      'list /srv/sub',
      'abort /srv/sub/a.txt',
      'chunk /srv/sub/a.txt @0 hello',
      'finish /srv/sub/a.txt 5',
      'abort /srv/sub/b.txt',
      'chunk /srv/sub/b.txt @0 bye',
      'finish /srv/sub/b.txt 3',
    ]);
    await waitFor(() => $testid('upload-progress') === null);
    expect(bridge.ops()).not.toContain('App.SFTPRunUpload');
  });

  it('the page’s file picker runs the same flow for a directory of the tree', async () => {
    const log: string[] = [];
    start(true, pieceHandlers(log));
    const picking = pickAndUpload('s1', '/srv/sub');
    const input = await waitFor(() => $testid<HTMLInputElement>('upload-picker-input'));
    expect(input.type).toBe('file');
    expect(input.multiple).toBe(true);
    Object.defineProperty(input, 'files', { value: [new File(['x'], 'picked.txt')] });
    input.dispatchEvent(new Event('change'));
    await waitFor(() => $testid('drop-confirm-dialog'));
    expect($testid('upload-picker-input')).toBeNull();
    await click('drop-confirm-dialog-confirm');
    await picking;
    expect(log.at(-1)).toBe('finish /srv/sub/picked.txt 1');
  });
});

// @vitest-environment jsdom
// The file browser against a fake remote file system: the tree, its menu and
// inline fields, the strip of open files and its viewer slots.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { FileEntry, Host } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import { FakeClock } from '../../connection/fakeClock';
import { RemoteFiles, fileEntry } from '../../sftp/fixtures/remoteFiles';
import { sftpService } from '../../sftp/sftpService';
import { sftpStore } from '../../sftp/sftpStore.svelte';
import { toasts } from '../../stores/toastStore.svelte';
import { $all, $testid, fakeBridge, settle, waitFor, type FakeBridge, type Handler } from '../../../test-utils/fakeBridge';
import { testHost } from '../../../test-utils/hosts';
import { viewerLog } from './fixtures/viewerLog';
import SftpBrowser from './SftpBrowser.svelte';

vi.mock('./SftpFileViewer.svelte', async () => ({ default: (await import('./fixtures/ViewerStub.svelte')).default }));

const S = 'sess-b';
const HOME = '/home/ann';

let root: Record<string, unknown> | null = null;
let clock = new FakeClock();

interface Options {
  handlers?: Record<string, Handler>;
  host?: Host;
  home?: string;
}

/** Mounts a browser over `fs` and waits for the first rows of the home directory. */
async function browse(fs: RemoteFiles, { handlers = {}, host = testHost({ id: 7, name: 'web' }), home = HOME }: Options = {}): Promise<FakeBridge> {
  const b = fakeBridge({
    'App.SFTPResolveHome': () => home,
    'App.GetHost': () => host,
    'App.SFTPList': (_s, dir) => fs.list(dir as string),
    'App.SFTPWrite': (_s, path) => void fs.add(path as string),
    'App.SFTPRead': (_s, path) => ({ path, content: '', encoding: 'utf8', size: 0, truncated: false, modTime: '', accessTime: '', mimeHint: '' }),
    ...handlers,
  });
  setBridge(b);
  clock = new FakeClock();
  root = mount(SftpBrowser, { target: document.body, props: { sessionId: S, hostId: host.id, host, timers: clock } });
  await waitFor(() => $testid('sftp-tree') && ($all('sftp-row').length > 0 || $testid('sftp-tree-error') || $testid('sftp-empty-folder')));
  return b;
}

const rowPaths = () => $all('sftp-row').map((r) => r.dataset['path']);
const stripPaths = () => $all('sftp-strip-item').map((r) => r.dataset['path']);
const calls = (b: FakeBridge, op: string) => b.calls.filter((c) => c.op === op).map((c) => c.args);

function row(path: string): HTMLElement {
  const found = $all('sftp-row').find((r) => r.dataset['path'] === path);
  if (!found) throw new Error(`no row ${path}; rows: ${rowPaths().join(', ')}`);
  return found;
}

function click(el: HTMLElement, detail = 1): void {
  el.dispatchEvent(new MouseEvent('click', { bubbles: true, detail }));
  flushSync();
}

function doubleClick(el: HTMLElement): void {
  click(el, 1);
  click(el, 2);
  el.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, detail: 2 }));
  flushSync();
}

function rightClick(el: HTMLElement): void {
  el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 40 }));
  flushSync();
}

function choose(action: string): void {
  const item = $testid(`sftp-menu-${action}`);
  if (!item) throw new Error(`no menu item ${action}`);
  item.click();
  flushSync();
}

function type(input: HTMLInputElement, value: string): void {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

function press(el: HTMLElement, key: string): void {
  el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  flushSync();
}

/** Opens a folder by clicking its row and waits for its listing. */
async function expand(path: string): Promise<void> {
  click(row(path));
  await waitFor(() => sftpStore.get(S)?.expandedPaths.has(path) && !$testid('sftp-row-spinner'));
  await settle();
}

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  sftpService.close(S);
  viewerLog.length = 0;
  document.body.innerHTML = '';
  toasts.reset();
  setBridge(fakeBridge());
  vi.restoreAllMocks();
});

describe('names in the tree', () => {
  it('a name that looks like markup is shown as text, in the tree and in the strip', async () => {
    const name = '<img src=x onerror="window.__hit=1">.txt';
    await browse(new RemoteFiles([`${HOME}/${name}`]));
    const entry = row(`${HOME}/${name}`);
    expect(entry.textContent).toContain(name);
    click(entry);
    await waitFor(() => $testid('sftp-strip-item'));
    expect(document.querySelector('img')).toBeNull();
    expect($testid('sftp-strip-item')?.textContent).toContain(name);
  });

  it('bytes that are not UTF-8 show as U+FFFD while the real name is used to open the file', async () => {
    const real = `${HOME}/caf\u{10FFC3}.txt`;
    const b = await browse(new RemoteFiles([real]));
    expect(row(real).textContent).toContain('caf\uFFFD.txt');
    click(row(real));
    await waitFor(() => $testid('sftp-strip-item'));
    expect(stripPaths()).toEqual([real]);
    expect(calls(b, 'App.SFTPRead')).toEqual([[S, real]]);
  });
});

describe('a directory of 10 000 entries', () => {
  it('puts only the rows in sight (and a margin) into the page, and follows scrolling', async () => {
    const fs = new RemoteFiles([`${HOME}/`]);
    const many: FileEntry[] = Array.from({ length: 10_000 }, (_, i) => fileEntry(`${HOME}/file-${String(i).padStart(5, '0')}.txt`));
    fs.dirs.set(HOME, many);
    await browse(fs);

    expect($all('sftp-row').length).toBeLessThan(80);
    expect(rowPaths()[0]).toBe(`${HOME}/file-00000.txt`);

    const tree = $testid('sftp-tree') as HTMLElement;
    Object.defineProperty(tree, 'scrollTop', { configurable: true, value: 5_000 * 22 });
    tree.dispatchEvent(new Event('scroll'));
    flushSync();

    expect($all('sftp-row').length).toBeLessThan(80);
    expect(rowPaths()).toContain(`${HOME}/file-05000.txt`);
    expect(rowPaths()).not.toContain(`${HOME}/file-00000.txt`);
  });
});

describe('refreshing', () => {
  it('a refresh after an open sub-folder was deleted on the server collapses it and what lies below, without an error', async () => {
    const fs = new RemoteFiles([`${HOME}/app/lib/deep.txt`, `${HOME}/keep.txt`]);
    await browse(fs);
    await expand(`${HOME}/app`);
    await expand(`${HOME}/app/lib`);
    expect(rowPaths()).toContain(`${HOME}/app/lib/deep.txt`);

    fs.remove(`${HOME}/app`);
    rightClick($testid('sftp-root-chip') as HTMLElement);
    choose('refresh');

    await waitFor(() => rowPaths().join() === `${HOME}/keep.txt`);
    expect([...(sftpStore.get(S)?.expandedPaths ?? [])]).toEqual([]);
    expect($testid('sftp-tree-error')).toBeNull();
    expect($testid('sftp-error')).toBeNull();
  });

  it('a transfer elsewhere refreshes only the directories on screen, 60 ms apart, and only for this host', async () => {
    const b = await browse(new RemoteFiles([`${HOME}/app/x`, `${HOME}/logs/y`]));
    await expand(`${HOME}/app`);
    const refreshed = () => calls(b, 'App.SFTPRefreshTree').map((args) => args[1]);

    b.emit('sftp:dir:changed', { hostId: 8, dirs: [HOME] });
    b.emit('sftp:dir:changed', { hostId: 7, dirs: ['/tmp', `${HOME}/app/`, `${HOME}/logs`, HOME] });
    await settle();
    expect(refreshed()).toEqual([`${HOME}/app`]);

    await clock.advance(60);
    expect(refreshed()).toEqual([`${HOME}/app`, HOME]);
    await clock.advance(1000);
    expect(refreshed()).toEqual([`${HOME}/app`, HOME]);
  });
});

describe('new files and folders', () => {
  it('a name that exists exactly is refused in the row and nothing is written; "Notes" next to "notes" is made and opened', async () => {
    const b = await browse(new RemoteFiles([`${HOME}/app/notes`]));
    rightClick(row(`${HOME}/app`));
    choose('newFile');
    const input = await waitFor(() => $testid<HTMLInputElement>('sftp-new-entry-input'));
    expect(input.placeholder).toBe('New file name…');

    type(input, 'notes');
    press(input, 'Enter');
    const error = await waitFor(() => $testid('sftp-new-entry-error'));
    expect(error.textContent?.trim()).toBe('“notes” already exists here — choose another name.');
    input.dispatchEvent(new FocusEvent('blur'));
    await settle();
    expect($testid('sftp-new-entry-input')).toBe(input);

    type(input, 'Notes');
    expect($testid('sftp-new-entry-error')).toBeNull();
    press(input, 'Enter');
    await waitFor(() => stripPaths().length > 0);

    expect(calls(b, 'App.SFTPWrite')).toEqual([[S, `${HOME}/app/Notes`, '']]);
    expect(calls(b, 'App.SFTPRefreshTree').map((a) => a[1])).toEqual([`${HOME}/app`, `${HOME}/app`]);
    expect($testid('sftp-new-entry-input')).toBeNull();
    expect(stripPaths()).toEqual([`${HOME}/app/Notes`]);
    expect(sftpStore.get(S)?.openPreviews[0]?.pinned).toBe(true);
    expect(rowPaths()).toContain(`${HOME}/app/Notes`);
  });

  it('a folder name with a slash is refused instead of reaching into another directory', async () => {
    const b = await browse(new RemoteFiles([`${HOME}/app/`]));
    rightClick(row(`${HOME}/app`));
    choose('newFolder');
    const input = await waitFor(() => $testid<HTMLInputElement>('sftp-new-entry-input'));
    type(input, '../../etc/x');
    press(input, 'Enter');
    const error = await waitFor(() => $testid('sftp-new-entry-error'));
    expect(error.textContent?.trim()).toBe('A name cannot contain “/” or be “.” or “..”.');
    expect(b.ops()).not.toContain('App.SFTPMkdir');
    press(input, 'Escape');
    expect($testid('sftp-new-entry-input')).toBeNull();
  });
});

describe('rename and delete', () => {
  it('renaming a file directly under "/" gives it "/" and the new name', async () => {
    const fs = new RemoteFiles(['/notes.txt']);
    const b = await browse(fs, {
      home: '/',
      handlers: {
        'App.SFTPRename': (_s, from, to) => {
          fs.remove(from as string).add(to as string);
        },
      },
    });
    rightClick(row('/notes.txt'));
    choose('rename');
    const input = await waitFor(() => $testid<HTMLInputElement>('sftp-rename-input'));
    expect(input.value).toBe('notes.txt');
    type(input, ' todo.txt ');
    press(input, 'Enter');
    await waitFor(() => rowPaths().includes('/todo.txt'));
    expect(calls(b, 'App.SFTPRename')).toEqual([[S, '/notes.txt', '/todo.txt']]);
  });

  it('deleting a folder warns about unsaved files below it, then closes those only, not a sibling named with more letters', async () => {
    const fs = new RemoteFiles([`${HOME}/app/main.go`, `${HOME}/app2/main.go`]);
    const b = await browse(fs, { handlers: { 'App.SFTPDelete': (_s, path) => void fs.remove(path as string) } });
    await expand(`${HOME}/app`);
    await expand(`${HOME}/app2`);
    doubleClick(row(`${HOME}/app/main.go`));
    doubleClick(row(`${HOME}/app2/main.go`));
    sftpStore.markDirty(S, `${HOME}/app/main.go`, true);
    flushSync();

    rightClick(row(`${HOME}/app`));
    choose('delete');
    const dialog = await waitFor(() => $testid('sftp-delete-dialog'));
    expect(dialog.querySelector('.message')?.textContent).toBe('Delete "app"? These open files have unsaved changes that will be lost:');
    expect($testid('sftp-delete-dialog-details')?.textContent?.trim()).toBe(`${HOME}/app/main.go`);
    ($testid('sftp-delete-dialog-confirm') as HTMLElement).click();

    await waitFor(() => !rowPaths().includes(`${HOME}/app`));
    expect(calls(b, 'App.SFTPDelete')).toEqual([[S, `${HOME}/app`]]);
    expect(stripPaths()).toEqual([`${HOME}/app2/main.go`]);
  });
});

describe('roots', () => {
  it('an added root is not made active; one that does not list offers its removal', async () => {
    await browse(new RemoteFiles([`${HOME}/a.txt`]));
    click($testid('sftp-add-root') as HTMLElement);
    const input = await waitFor(() => $testid<HTMLInputElement>('sftp-add-root-input'));
    const confirm = $testid<HTMLButtonElement>('sftp-add-root-confirm') as HTMLButtonElement;
    type(input, '   ');
    expect(confirm.disabled).toBe(true);
    type(input, '  /nope/ ');
    confirm.click();
    flushSync();
    expect(sftpStore.get(S)).toMatchObject({ roots: [HOME, '/nope'], activeRoot: HOME });

    const chip = $all('sftp-root-chip').find((c) => c.dataset['root'] === '/nope') as HTMLElement;
    click(chip.querySelector('.chip-main') as HTMLElement);
    const error = await waitFor(() => $testid('sftp-tree-error'));
    expect(error.textContent).toContain('/nope');
    click($testid('sftp-tree-remove-root') as HTMLElement);
    expect(sftpStore.get(S)).toMatchObject({ roots: [HOME], activeRoot: HOME });
    await waitFor(() => rowPaths().length === 1);
  });

  it('saves the bookmarks and the switch when the user changes them, not what the opening restored', async () => {
    const fs = new RemoteFiles([`${HOME}/a.txt`, '/srv/b.txt']);
    const b = await browse(fs, { host: testHost({ id: 7, sftpRoots: [HOME, '/srv'], sftpShowHidden: false }) });
    await waitFor(() => $all('sftp-root-chip').length === 2);
    await settle();
    expect(b.ops()).not.toContain('App.SaveHostSftpPrefs');

    rightClick($testid('sftp-root-chip') as HTMLElement);
    choose('toggleHidden');
    await settle();
    expect(calls(b, 'App.SaveHostSftpPrefs')).toEqual([[7, [HOME, '/srv'], true]]);
  });
});

describe('the strip of open files', () => {
  it('keeps the front viewer and those with unsaved edits mounted; a reload rebuilds one viewer only', async () => {
    await browse(new RemoteFiles(['a', 'b', 'c'].map((n) => `${HOME}/${n}.txt`)));
    for (const n of ['a', 'b', 'c']) doubleClick(row(`${HOME}/${n}.txt`));
    sftpStore.markDirty(S, `${HOME}/b.txt`, true);
    flushSync();
    const mounted = () => $all('viewer-stub').map((v) => `${v.dataset['path']?.slice(HOME.length + 1)}:${v.dataset['visible']}`);
    expect(mounted()).toEqual(['b.txt:false', 'c.txt:true']);

    viewerLog.length = 0;
    sftpStore.reloadPreview(S, `${HOME}/c.txt`);
    flushSync();
    expect(viewerLog).toEqual([`unmount ${HOME}/c.txt`, `mount ${HOME}/c.txt`]);

    click($all('sftp-strip-item')[0] as HTMLElement);
    expect(mounted()).toEqual(['a.txt:true', 'b.txt:false']);
    expect(sftpStore.get(S)?.selectedPath).toBe(`${HOME}/a.txt`);
    expect($all('sftp-strip-item').map((i) => i.dataset['dirty'])).toEqual(['false', 'true', 'false']);
  });

  it('closing a file with unsaved edits asks first; an empty strip says how to open one', async () => {
    await browse(new RemoteFiles([`${HOME}/a.txt`]));
    expect($testid('sftp-no-preview')?.textContent).toContain('Select a file to preview');
    click(row(`${HOME}/a.txt`));
    sftpStore.markDirty(S, `${HOME}/a.txt`, true);
    flushSync();
    expect($testid('sftp-strip-item')?.getAttribute('draggable')).toBe('false');
    expect($testid('sftp-strip-item')?.title).toBe(`${HOME}/a.txt · Save before dragging into a pane`);

    click($testid('sftp-strip-close') as HTMLElement);
    const dialog = await waitFor(() => $testid('sftp-discard-dialog'));
    expect(dialog.textContent).toContain('This file has unsaved changes. Closing it discards them.');
    ($testid('sftp-discard-dialog-confirm') as HTMLElement).click();
    flushSync();
    expect(stripPaths()).toEqual([]);
    expect($testid('sftp-no-preview')).not.toBeNull();
  });

  it('a clean file dragged into a pane carries the file payload and leaves the strip once taken', async () => {
    await browse(new RemoteFiles([`${HOME}/a.txt`]));
    click(row(`${HOME}/a.txt`));
    const item = $testid('sftp-strip-item') as HTMLElement;
    expect(item.getAttribute('draggable')).toBe('true');
    const data = new Map<string, string>();
    const transfer = {
      types: [] as string[],
      setData: (type: string, value: string) => void data.set(type, value),
      getData: (type: string) => data.get(type) ?? '',
      effectAllowed: 'all',
      dropEffect: 'none',
    };
    const drag = (name: string) => {
      const event = new Event(name, { bubbles: true, cancelable: true });
      Object.defineProperty(event, 'dataTransfer', { value: transfer });
      item.dispatchEvent(event);
      flushSync();
    };
    drag('dragstart');
    expect(JSON.parse(data.get('application/x-korvane-file') ?? '')).toEqual({ sessionId: S, path: `${HOME}/a.txt`, editable: true });
    expect([...data.keys()]).not.toContain('text/uri-list');
    drag('dragend');
    expect(stripPaths()).toEqual([`${HOME}/a.txt`]);
    transfer.dropEffect = 'copy';
    drag('dragend');
    expect(stripPaths()).toEqual([]);
  });
});

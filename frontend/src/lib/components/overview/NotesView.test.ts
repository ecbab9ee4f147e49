// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../../i18n';
import { setBridge } from '../../bridge/runtime';
import { themeStore } from '../../stores/themeStore.svelte';
import { toasts } from '../../stores/toastStore.svelte';
import { $testid, appError, fakeBridge, type FakeBridge, type Handler } from '../../../test-utils/fakeBridge';
import NotesView, { SAVE_DELAY_MS, SAVED_SHOWN_MS } from './NotesView.svelte';

let root: Record<string, unknown> | null = null;

/** Lets answered calls land, without real timers. */
async function flush(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
  flushSync();
}

async function open(handlers: Record<string, Handler> = {}, props: Record<string, unknown> = {}): Promise<FakeBridge> {
  const b = fakeBridge({ 'App.GetHostNotes': () => 'first line', ...handlers });
  setBridge(b);
  root = mount(NotesView, { target: document.body, props: { hostId: 4, ...props } });
  flushSync();
  await flush();
  return b;
}

const editor = () => $testid<HTMLTextAreaElement>('notes-editor');
const status = () => $testid('notes-status')?.textContent?.trim();
const saves = (b: FakeBridge) => b.calls.filter((c) => c.op === 'App.SaveHostNotes').map((c) => c.args);
const reads = (b: FakeBridge) => b.calls.filter((c) => c.op === 'App.GetHostNotes').length;

function type(value: string): void {
  const area = editor();
  if (!area) throw new Error('no editor');
  area.value = value;
  area.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  document.body.innerHTML = '';
  themeStore.tabFontSizes = {};
  themeStore.settings.fontSize = 14;
  toasts.reset();
  setLocale('en');
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('NotesView loading', () => {
  it('reads the host notes at open into the editor', async () => {
    const b = await open();
    expect(b.calls[0]).toEqual({ op: 'App.GetHostNotes', args: [4] });
    expect(editor()?.value).toBe('first line');
    expect(editor()?.placeholder).toBe('Notes about this host (Markdown)');
  });

  it('starts empty, without a notice, when the notes cannot be read', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await open({ 'App.GetHostNotes': () => Promise.reject(appError('DB_002', 'locked')) });
    expect(editor()?.value).toBe('');
    expect(toasts.items).toEqual([]);
  });
});

describe('NotesView saving', () => {
  it('typing for 5 seconds without a pause saves once, 800 ms after the last key', async () => {
    const b = await open();
    let text = '';
    for (let ms = 0; ms < 5000; ms += 200) {
      text += 'x';
      type(text);
      vi.advanceTimersByTime(200);
      await flush();
    }
    expect(saves(b)).toEqual([]);
    expect(status()).toBe('Saving…');
    vi.advanceTimersByTime(SAVE_DELAY_MS - 200 - 1);
    await flush();
    expect(saves(b)).toEqual([]);
    vi.advanceTimersByTime(1);
    await flush();
    expect(saves(b)).toEqual([[4, text]]);
    expect(status()).toBe('Saved');
    vi.advanceTimersByTime(SAVED_SHOWN_MS - 1);
    flushSync();
    expect(status()).toBe('Saved');
    vi.advanceTimersByTime(1);
    flushSync();
    expect(status()).toBe('');
  });

  it('a failed save is only logged', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const b = await open({ 'App.SaveHostNotes': () => Promise.reject(appError('DB_001', 'disk full')) });
    type('lost?');
    vi.advanceTimersByTime(SAVE_DELAY_MS);
    await flush();
    expect(saves(b)).toEqual([[4, 'lost?']]);
    expect(warn).toHaveBeenCalled();
    expect(toasts.items).toEqual([]);
    expect(status()).toBe('');
  });

  it('closing the view with a save pending saves at once', async () => {
    const b = await open();
    type('last words');
    void unmount(root as Record<string, unknown>);
    root = null;
    await flush();
    expect(saves(b)).toEqual([[4, 'last words']]);
  });
});

describe('NotesView and other windows', () => {
  it('re-reads on "notes:changed" for this host only', async () => {
    let stored = 'first line';
    const b = await open({ 'App.GetHostNotes': () => stored });
    stored = 'from the other window';
    b.emit('notes:changed', 5);
    await flush();
    expect(reads(b)).toBe(1);
    b.emit('notes:changed', 4);
    await flush();
    expect(editor()?.value).toBe('from the other window');
  });

  it('does not overwrite what is being typed: not while the editor has focus, nor while a save is pending', async () => {
    let stored = 'first line';
    const b = await open({ 'App.GetHostNotes': () => stored });
    editor()?.focus();
    flushSync();
    stored = 'from the other window';
    b.emit('notes:changed', 4);
    await flush();
    expect(editor()?.value).toBe('first line');

    type('mine');
    editor()?.blur();
    flushSync();
    b.emit('notes:changed', 4);
    await flush();
    expect(editor()?.value).toBe('mine');
    expect(reads(b)).toBe(1);

    vi.advanceTimersByTime(SAVE_DELAY_MS);
    await flush();
    expect(saves(b)).toEqual([[4, 'mine']]);
    stored = 'later edit elsewhere';
    b.emit('notes:changed', 4);
    await flush();
    expect(editor()?.value).toBe('later edit elsewhere');
  });

  it('stops listening when closed', async () => {
    const b = await open();
    expect(b.listenerCount('notes:changed')).toBe(1);
    void unmount(root as Record<string, unknown>);
    root = null;
    expect(b.listenerCount('notes:changed')).toBe(0);
  });
});

describe('NotesView preview', () => {
  it('renders the notes as Markdown, dropping what would run script', async () => {
    const notes = '# Title\n\n<img src=x onerror="window.__pwned=1">\n\n[go](javascript:window.__pwned=2) **end**';
    await open({ 'App.GetHostNotes': () => notes });
    $testid('notes-mode-preview')?.click();
    flushSync();
    expect(editor()).toBeNull();
    await vi.waitFor(() => expect($testid('notes-markdown')?.getAttribute('data-rendered')).toBe('true'), { timeout: 8000 });
    const preview = $testid('notes-preview');
    expect(preview?.querySelector('h1')?.textContent).toBe('Title');
    expect(preview?.querySelector('strong')?.textContent).toBe('end');
    const img = preview?.querySelector('img');
    expect(img?.getAttribute('onerror')).toBeNull();
    // A relative picture names no host here: nothing is loaded for it.
    expect(img?.hasAttribute('src')).toBe(false);
    expect(preview?.querySelector('a')?.getAttribute('href')).toBeNull();
    expect((window as { __pwned?: unknown }).__pwned).toBeUndefined();
    $testid('notes-mode-edit')?.click();
    flushSync();
    expect(editor()?.value).toBe(notes);
  });

  it('shows nothing for empty notes', async () => {
    await open({ 'App.GetHostNotes': () => '' });
    $testid('notes-mode-preview')?.click();
    flushSync();
    expect($testid('notes-preview')?.textContent).toBe('');
    expect($testid('notes-mode-preview')?.getAttribute('aria-pressed')).toBe('true');
  });
});

describe('NotesView font size', () => {
  it('in a tab the slider sets the tab font size of the editor', async () => {
    themeStore.settings.fontSize = 13;
    await open({}, { tabId: 'tab-1' });
    expect(editor()?.style.fontSize).toBe('13px');
    const slider = $testid<HTMLInputElement>('notes-font-size');
    if (!slider) throw new Error('no slider');
    slider.value = slider.max;
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(themeStore.tabFontSizes['tab-1']).toBe(20);
    expect(editor()?.style.fontSize).toBe('20px');
    expect(themeStore.settings.fontSize).toBe(13);
  });

  it('the popped-out window has no slider and uses the global size', async () => {
    themeStore.settings.fontSize = 16;
    await open();
    expect($testid('notes-font-size')).toBeNull();
    expect(editor()?.style.fontSize).toBe('16px');
  });
});

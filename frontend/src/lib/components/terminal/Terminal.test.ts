// @vitest-environment jsdom
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../../i18n';
import type { TerminalHandle } from '../../terminal/terminalHandle';
import { clearTerminalRegistry, getTerminalHandle } from '../../terminal/terminalRegistry';
// jsdom lacks what a browser gives the emulator for its layout.
import '../../terminal/fixtures/jsdomLayout';

let root: Record<string, unknown> | null = null;
let Terminal: Component<Record<string, unknown>>;

// Loaded after the stubs above: the emulator probes the canvas when its module loads.
beforeAll(async () => {
  Terminal = (await import('./Terminal.svelte')).default as unknown as Component<Record<string, unknown>>;
});

afterEach(() => {
  vi.unstubAllGlobals();
  if (root) unmount(root);
  root = null;
  clearTerminalRegistry();
  document.body.innerHTML = '';
});

function mountTerminal(props: Record<string, unknown> = {}) {
  setLocale('en');
  let handle: TerminalHandle | null = null;
  const target = document.createElement('div');
  document.body.appendChild(target);
  root = mount(Terminal, { target, props: { sessionId: 'tab-1', onReady: (h: TerminalHandle) => (handle = h), ...props } });
  flushSync();
  return { handle: () => handle, target };
}

/** Writes text and waits until the emulator has parsed it. */
function write(handle: TerminalHandle, data: string | Uint8Array): Promise<number> {
  return new Promise((resolve) => handle.write(data, resolve));
}

describe('Terminal', () => {
  it('mounts, registers its handle and removes it on unmount', () => {
    const { handle } = mountTerminal();
    expect(handle()).not.toBeNull();
    expect(getTerminalHandle('tab-1')).toBe(handle());
    unmount(root!);
    root = null;
    expect(getTerminalHandle('tab-1')).toBeUndefined();
  });

  it('routes OSC 7, 9 and 777 to their callbacks', async () => {
    const onCwdChange = vi.fn();
    const onNotify = vi.fn();
    const onIntegrationChange = vi.fn();
    const { handle } = mountTerminal({ onCwdChange, onNotify, onIntegrationChange });
    const h = handle()!;
    await write(h, new TextEncoder().encode('\x1b]7;file://box/home/me/My%20Files\x07'));
    await write(h, '\x1b]9;iTerm2;Build done\x07\x1b]9;4;1;50\x07\x1b]777;notify;Title;a;b\x07');
    expect(onCwdChange).toHaveBeenCalledWith('/home/me/My Files');
    expect(onIntegrationChange).toHaveBeenCalledWith('cwd');
    expect(onNotify.mock.calls).toEqual([
      ['Build done', null],
      ['a;b', 'Title'],
    ]);
  });

  it('hands OSC 9;4 to the progress addon', async () => {
    const onProgress = vi.fn();
    const { handle } = mountTerminal({ onProgress });
    await write(handle()!, '\x1b]9;4;1;42\x07');
    expect(onProgress).toHaveBeenCalledWith({ state: 1, value: 42 });
  });

  it('answers the kitty keyboard query only while extended keys are on', async () => {
    const on = vi.fn();
    const a = mountTerminal({ onData: on });
    await write(a.handle()!, '\x1b[>1u\x1b[?u');
    expect(on).toHaveBeenCalledWith('\x1b[?1u');
    unmount(root!);
    root = null;

    const off = vi.fn();
    const b = mountTerminal({ onData: off, extendedKeys: false });
    await write(b.handle()!, '\x1b[>1u\x1b[?u');
    expect(off).not.toHaveBeenCalled();
  });

  it('cleans the remote title', async () => {
    const onTitleChange = vi.fn();
    const { handle } = mountTerminal({ onTitleChange });
    await write(handle()!, '\x1b]0;  me@box: ~  \x07');
    expect(onTitleChange).toHaveBeenLastCalledWith('me@box: ~');
  });
});

function stubClipboard(text: string | Error) {
  const written: string[] = [];
  const readText = vi.fn(() => (text instanceof Error ? Promise.reject(text) : Promise.resolve(text)));
  vi.stubGlobal('navigator', {
    ...navigator,
    userAgent: navigator.userAgent,
    clipboard: {
      readText,
      writeText: (t: string) => {
        written.push(t);
        return Promise.resolve();
      },
    },
  });
  return { written, readText };
}

const settle = () => new Promise((r) => setTimeout(r, 0)).then(() => flushSync());

function key(h: TerminalHandle, init: KeyboardEventInit) {
  h.getTerminal()!.textarea!.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
}

function rightClick(target: HTMLElement) {
  const grid = target.querySelector('.grid')!;
  grid.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
}

describe('Terminal paste and copy', () => {
  it('asks before a two-line paste without bracketed paste and sends it on confirm', async () => {
    stubClipboard('cd /tmp\r\nls');
    const onData = vi.fn();
    const { handle, target } = mountTerminal({ onData });
    key(handle()!, { key: 'V', ctrlKey: true, shiftKey: true });
    await settle();
    const dialog = document.querySelector('[data-testid="paste-warn-dialog"]');
    expect(dialog?.textContent).toContain('Paste 2 lines?');
    expect(onData).not.toHaveBeenCalled();
    const confirm = [...document.querySelectorAll('button')].find((b) => b.textContent?.includes('Paste anyway'));
    confirm!.click();
    flushSync();
    expect(onData).toHaveBeenCalledWith('cd /tmp\rls');
    expect(document.querySelector('[data-testid="paste-warn-dialog"]')).toBeNull();
    expect(target).toBeTruthy();
  });

  it('pastes at once, wrapped, when the application enabled bracketed paste', async () => {
    stubClipboard('a\nb');
    const onData = vi.fn();
    const { handle } = mountTerminal({ onData });
    await write(handle()!, '\x1b[?2004h');
    key(handle()!, { key: 'v', ctrlKey: true, shiftKey: true });
    await settle();
    expect(document.querySelector('[data-testid="paste-warn-dialog"]')).toBeNull();
    expect(onData).toHaveBeenCalledWith('\x1b[200~a\rb\x1b[201~');
  });

  it('sends pastes of a protected tab to tmux', async () => {
    stubClipboard('echo hi\n');
    const onData = vi.fn();
    const onTmuxPaste = vi.fn();
    const { target } = mountTerminal({ onData, onTmuxPaste, behavior: 'paste' });
    rightClick(target);
    await settle();
    expect(onTmuxPaste).toHaveBeenCalledWith('echo hi\n');
    expect(onData).not.toHaveBeenCalled();
  });

  it('does nothing on right-click while tmux owns the mouse', async () => {
    const { readText } = stubClipboard('x');
    const { target } = mountTerminal({ behavior: 'copyPaste', tmuxOwnsMouse: true });
    rightClick(target);
    await settle();
    expect(readText).not.toHaveBeenCalled();
    expect(document.querySelector('[data-testid="terminal-menu"]')).toBeNull();
  });

  it('shows the menu in menu mode, with Copy disabled without a selection', async () => {
    stubClipboard('x');
    const { target } = mountTerminal();
    rightClick(target);
    flushSync();
    // A right-click elsewhere on the grid keeps a menu; one outside closes it.
    rightClick(target);
    flushSync();
    const items = [...document.querySelectorAll<HTMLButtonElement>('[data-testid="terminal-menu"] button')];
    expect(items.map((b) => [b.textContent, b.disabled])).toEqual([
      ['Copy', true],
      ['Paste', false],
    ]);
    document.body.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true }));
    flushSync();
    expect(document.querySelector('[data-testid="terminal-menu"]')).toBeNull();
  });

  it.each<[string, () => Promise<unknown>, boolean, boolean]>([
    // name, picture read, picture handed on, text pasted
    ['a picture goes to the host instead of the text', async () => ({ base64: 'iVBORw0K', ext: 'png', name: '', bytes: 8 }), true, false],
    ['no picture: the text is pasted', async () => null, false, true],
    ['a failed read is reported and the text is pasted', async () => Promise.reject(new Error('SYS_000: clipboard could not be read')), false, true],
  ])('picture paste: %s', async (_name, readClipboardImage, handedOn, textPasted) => {
    stubClipboard('echo text');
    const onData = vi.fn();
    const onImagePaste = vi.fn();
    const { handle } = mountTerminal({ onData, onImagePaste, readClipboardImage });
    key(handle()!, { key: 'V', ctrlKey: true, shiftKey: true });
    await settle();
    await settle();
    expect(onImagePaste.mock.calls.length > 0).toBe(handedOn);
    expect(onData.mock.calls.some(([d]) => String(d).includes('echo text'))).toBe(textPasted);
  });

  it('shows pasteEmpty for an empty clipboard', async () => {
    stubClipboard('');
    const onData = vi.fn();
    const { handle } = mountTerminal({ onData });
    key(handle()!, { key: 'V', ctrlKey: true, shiftKey: true });
    await settle();
    expect(document.querySelector('[data-testid="clipboard-note"]')?.textContent).toContain('Nothing in the clipboard to paste');
    expect(onData).not.toHaveBeenCalled();
  });

  it('Ctrl+C with a selection copies and clears it; the next Ctrl+C reaches the shell', async () => {
    const { written } = stubClipboard('');
    const onData = vi.fn();
    const { handle } = mountTerminal({ onData });
    const h = handle()!;
    await write(h, 'hello world');
    h.getTerminal()!.selectAll();
    key(h, { key: 'c', keyCode: 67, ctrlKey: true });
    await settle();
    expect(written).toHaveLength(1);
    expect(written[0]).toContain('hello world');
    expect(h.getTerminal()!.hasSelection()).toBe(false);
    expect(document.querySelector('[data-testid="clipboard-note"]')?.textContent).toMatch(/^Copied — \d+ characters$/);
    key(h, { key: 'c', keyCode: 67, ctrlKey: true });
    expect(onData).toHaveBeenCalledWith('\x03');
  });

  it('Ctrl+F opens the search bar instead of reaching the shell', () => {
    const onData = vi.fn();
    const { handle } = mountTerminal({ onData });
    handle()!.getTerminal()!.input('\x06');
    flushSync();
    expect(document.querySelector('[data-testid="terminal-search"]')).not.toBeNull();
    expect(onData).not.toHaveBeenCalled();
  });
});

describe('Terminal extended keys', () => {
  it.each<[string, boolean, string, string]>([
    ['an application that enabled the protocol gets CSI u', true, '\x1b[>1u', '\x1b[13;2u'],
    ['a shell that never asked gets a carriage return', true, '', '\r'],
    ['with the setting off, enabling does nothing', false, '\x1b[>1u', '\r'],
  ])('%s', async (_, extendedKeys, setup, expected) => {
    const onData = vi.fn();
    const { handle } = mountTerminal({ onData, extendedKeys });
    await write(handle()!, setup);
    key(handle()!, { key: 'Enter', keyCode: 13, shiftKey: true });
    expect(onData).toHaveBeenCalledWith(expected);
  });
});

describe('Terminal linux-style selection', () => {
  it('copies every selection silently and shows the badge once it settles', async () => {
    const { written } = stubClipboard('');
    const { handle } = mountTerminal({ behavior: 'linuxStyle' });
    const h = handle()!;
    await write(h, 'abc def');
    vi.useFakeTimers();
    try {
      h.getTerminal()!.select(0, 2, 3);
      await vi.advanceTimersByTimeAsync(100);
      h.getTerminal()!.select(4, 2, 3);
      await vi.advanceTimersByTimeAsync(100);
      flushSync();
      expect(written).toEqual(['abc', 'def']);
      expect(document.querySelector('[data-testid="clipboard-note"]')?.textContent?.trim()).toBe('');
      await vi.advanceTimersByTimeAsync(250);
      flushSync();
      expect(document.querySelector('[data-testid="clipboard-note"]')?.textContent).toContain('Copied — 3 characters');
    } finally {
      vi.useRealTimers();
    }
  });
});

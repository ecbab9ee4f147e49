// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { setBridge, type Bridge } from '../bridge/runtime';
import { toasts } from '../stores/toastStore.svelte';
import { closeWhenAsked, namedIn, openBrowserWindow, openWindow, windowTarget, type WindowRequest } from './windowService';

describe('windowTarget', () => {
  it.each<[WindowRequest, string | null, string | null]>([
    [{ kind: 'settings' }, 'settings', '/?win=settings'],
    [{ kind: 'monitor' }, 'monitor', '/?win=monitor'],
    [{ kind: 'new-connection' }, 'host-settings-new', '/?win=host-settings&new=1'],
    [{ kind: 'host-settings', hostId: 7 }, 'host-settings-7', '/?win=host-settings&host=7'],
    [{ kind: 'host-settings', hostId: 7, view: 'tunnels' }, 'host-settings-7', '/?win=host-settings&host=7&view=tunnels'],
    [{ kind: 'host-area', hostId: 3, area: 'files' }, 'host-area-3-files', '/?win=host-area&host=3&area=files'],
    [{ kind: 'host-area', hostId: 3, area: 'monitor' }, 'host-area-3-monitor', '/?win=host-area&host=3&area=monitor'],
    [{ kind: 'host-area', hostId: 3, area: 'docker' }, null, null],
  ])('%j → %s %s', (req, name, address) => {
    const target = windowTarget(req);
    expect(target?.name ?? null).toBe(name);
    expect(target?.address ?? null).toBe(address);
  });
});

/** A stand-in for a browser window: where it is and whether it was focused. */
function fakeWindow(href: string) {
  const w = { location: { href }, focused: 0, focus() { w.focused++; } };
  return w;
}

describe('openBrowserWindow', () => {
  const target = { name: 'settings', address: '/?win=settings' };
  const base = () => 'http://127.0.0.1:4000/?x=1';

  it('sends a fresh window to the address and focuses it', () => {
    const w = fakeWindow('about:blank');
    const opened: string[] = [];
    openBrowserWindow(target, { open: (n) => (opened.push(n), w as unknown as Window), base });
    expect(opened).toEqual(['settings']);
    expect(w.location.href).toBe('http://127.0.0.1:4000/?win=settings');
    expect(w.focused).toBe(1);
  });

  it('leaves an open window on its page and focuses it', () => {
    const w = fakeWindow('http://127.0.0.1:4000/?win=settings#tab');
    openBrowserWindow(target, { open: () => w as unknown as Window, base });
    expect(w.location.href).toBe('http://127.0.0.1:4000/?win=settings#tab');
    expect(w.focused).toBe(1);
  });

  it('a window whose location cannot be read is left alone', () => {
    const w = {
      focused: 0,
      focus() { w.focused++; },
      get location(): never { throw new DOMException('cross-origin', 'SecurityError'); },
    };
    expect(() => openBrowserWindow(target, { open: () => w as unknown as Window, base })).not.toThrow();
    expect(w.focused).toBe(1);
  });

  it('a refused popup is not an error', () => {
    expect(openBrowserWindow(target, { open: () => null, base })).toBeNull();
  });
});

/** A bridge that records calls and lets the test emit events. */
function recordingBridge(fail = false) {
  const calls: Array<[string, readonly unknown[]]> = [];
  const listeners = new Map<string, Set<(d: unknown) => void>>();
  const b: Bridge = {
    call: <T,>(op: string, args: readonly unknown[] = []) => {
      calls.push([op, args]);
      return (fail ? Promise.reject(new Error('SYS_000: no window')) : Promise.resolve(undefined)) as Promise<T>;
    },
    on: (name, fn) => {
      const set = listeners.get(name) ?? new Set();
      set.add(fn);
      listeners.set(name, set);
      return () => set.delete(fn);
    },
    onStream: () => () => undefined,
    offAll: (name) => listeners.delete(name),
    ack: () => undefined,
    close: () => undefined,
  };
  const emit = (name: string, data: unknown) => listeners.get(name)?.forEach((fn) => fn(data));
  return { b, calls, emit };
}

describe('openWindow', () => {
  afterEach(() => {
    delete window.__KORVANE__;
    setBridge(null);
    toasts.reset();
  });

  it.each<[WindowRequest, string, unknown[]]>([
    [{ kind: 'settings' }, 'App.OpenSettingsWindow', []],
    [{ kind: 'monitor' }, 'App.OpenMonitorWindow', []],
    [{ kind: 'new-connection' }, 'App.OpenNewConnectionWindow', []],
    [{ kind: 'host-settings', hostId: 4 }, 'App.OpenHostSettingsWindow', [4, '']],
    [{ kind: 'host-area', hostId: 4, area: 'notes' }, 'App.OpenHostAreaWindow', [4, 'notes']],
  ])('in desktop mode %j calls the backend', async (req, op, args) => {
    window.__KORVANE__ = { mode: 'desktop', window: 'main' };
    const r = recordingBridge();
    setBridge(r.b);
    const opened: string[] = [];
    await openWindow(req, { open: (n) => (opened.push(n), null), base: () => 'http://x/' });
    expect(r.calls).toEqual([[op, args]]);
    expect(opened).toEqual([]);
  });

  it('in desktop mode a failure becomes a toast', async () => {
    window.__KORVANE__ = { mode: 'desktop', window: 'main' };
    setBridge(recordingBridge(true).b);
    await openWindow({ kind: 'settings' });
    expect(toasts.items.map((t) => t.code)).toEqual(['SYS_000']);
  });

  it('in browser mode opens a named window and calls nothing', async () => {
    const r = recordingBridge();
    setBridge(r.b);
    const opened: string[] = [];
    await openWindow({ kind: 'monitor' }, { open: (n) => (opened.push(n), null), base: () => 'http://x/' });
    expect(opened).toEqual(['monitor']);
    expect(r.calls).toEqual([]);
  });
});

describe('closing on request', () => {
  afterEach(() => {
    window.name = '';
    delete window.__KORVANE__;
    setBridge(null);
  });

  it.each([
    [['settings', 'monitor'], 'monitor', true],
    [['host-settings-3'], 'host-settings-30', false],
    [[], 'settings', false],
    [['settings'], '', false],
    ['settings', 'settings', false],
    [['*'], 'host-area-3-files', true],
    [['*'], 'main', false],
  ])('%j names %j: %s', (data, name, expected) => {
    expect(namedIn(data, name)).toBe(expected);
  });

  it('a browser page named in "windows:close" closes itself', () => {
    const r = recordingBridge();
    setBridge(r.b);
    window.name = 'host-area-2-files';
    let closed = 0;
    const off = closeWhenAsked(() => closed++);
    r.emit('windows:close', ['host-settings-2']);
    expect(closed).toBe(0);
    r.emit('windows:close', ['host-settings-2', 'host-area-2-files']);
    expect(closed).toBe(1);
    off();
    r.emit('windows:close', ['host-area-2-files']);
    expect(closed).toBe(1);
  });
});

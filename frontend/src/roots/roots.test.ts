// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { setBridge, type Bridge } from '../lib/bridge/runtime';
import { toasts } from '../lib/stores/toastStore.svelte';
import MainRoot from './MainRoot.svelte';
import PlaceholderRoot from './PlaceholderRoot.svelte';

/** A bridge whose calls answer from a table. */
function fakeBridge(answer: (op: string, args: readonly unknown[]) => Promise<unknown>): Bridge & { ops: string[] } {
  const ops: string[] = [];
  return {
    ops,
    call: <T,>(op: string, args: readonly unknown[] = []) => {
      ops.push(op);
      return answer(op, args) as Promise<T>;
    },
    on: () => () => undefined,
    offAll: () => undefined,
    ack: () => undefined,
    close: () => undefined,
  };
}

/** Waits (bounded) until `probe` returns something. */
async function waitFor<T>(probe: () => T | null | undefined, ms = 2000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    flushSync();
    const v = probe();
    if (v !== null && v !== undefined) return v;
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, 5));
  }
}

let mounted: Record<string, unknown> | null = null;

afterEach(() => {
  if (mounted) void unmount(mounted);
  mounted = null;
  setBridge(null);
  toasts.clear();
  document.body.innerHTML = '';
});

describe('MainRoot', () => {
  it('shows the product name and the backend version', async () => {
    const bridge = fakeBridge(async (op) => (op === 'App.GetVersion' ? '1.92.83' : undefined));
    setBridge(bridge);
    mounted = mount(MainRoot, { target: document.body });
    expect(document.querySelector('h1')?.textContent).toBe('Veyra Terminal');
    const version = await waitFor(() => {
      const el = document.querySelector('[data-testid="version"]');
      return el?.textContent === '1.92.83' ? el : null;
    });
    expect(version.getAttribute('aria-busy')).toBe('false');
    expect(bridge.ops).toEqual(['App.GetVersion']);
    expect(document.querySelector('[data-testid="toast"]')).toBeNull();
  });

  it('reports a failed version call as a toast that dismisses on click', async () => {
    setBridge(
      fakeBridge(() =>
        Promise.reject(new Error(JSON.stringify({ message: 'x', cause: { code: 'SYS_001', message: 'no store' }, kind: 'RuntimeError' }))),
      ),
    );
    mounted = mount(MainRoot, { target: document.body });
    const toast = await waitFor(() => document.querySelector<HTMLElement>('[data-testid="toast"]'));
    expect(toast.dataset.code).toBe('SYS_001');
    expect(toast.textContent).toContain('Failed to initialize application (no store)');
    expect(document.querySelector('[data-testid="version"]')?.textContent).toBe('');

    // the raw error can be looked at, which keeps the toast
    const rawToggle = toast.querySelector<HTMLButtonElement>('.raw-toggle');
    expect(rawToggle?.textContent?.trim()).toBe('View raw error');
    rawToggle?.click();
    flushSync();
    expect(toast.querySelector('pre')?.textContent).toContain('"code":"SYS_001"');
    expect(toasts.items[0]?.sticky).toBe(true);

    toast.querySelector<HTMLButtonElement>('button.body')?.click();
    flushSync();
    expect(document.querySelector('[data-testid="toast"]')).toBeNull();
  });
});

describe('PlaceholderRoot', () => {
  it.each([
    ['settings', 'Settings'],
    ['monitor', 'Monitor'],
    ['host-settings', 'Host settings'],
    ['host-area', 'Host'],
  ] as const)('%s window is named %s', (kind, heading) => {
    mounted = mount(PlaceholderRoot, { target: document.body, props: { kind } });
    flushSync();
    expect(document.querySelector('h1')?.textContent).toBe(heading);
    expect(document.title).toBe(`${heading} — Veyra Terminal`);
  });
});

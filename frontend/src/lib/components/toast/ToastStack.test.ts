// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { setLocale } from '../../../i18n';
import { $all, $testid } from '../../../test-utils/fakeBridge';
import { ToastStore, type Notice, type Timers } from '../../stores/toastStore.svelte';
import RecentNotices from './RecentNotices.svelte';
import ToastStack from './ToastStack.svelte';

/** Timers that never fire by themselves; the test fires them. */
class HeldTimers implements Timers {
  #next = 1;
  readonly live = new Map<number, () => void>();
  setTimeout(fn: () => void): unknown {
    const id = this.#next++;
    this.live.set(id, fn);
    return id;
  }
  clearTimeout(handle: unknown): void {
    this.live.delete(handle as number);
  }
  fireAll(): void {
    const due = [...this.live.values()];
    this.live.clear();
    due.forEach((fn) => fn());
    flushSync();
  }
}

let root: Record<string, unknown> | null = null;

function stack() {
  const timers = new HeldTimers();
  const store = new ToastStore({ timers, now: () => Date.UTC(2024, 0, 2, 13, 4, 5) });
  root = mount(ToastStack, { target: document.body, props: { store } });
  flushSync();
  return { store, timers };
}

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  setLocale('en');
  document.body.innerHTML = '';
});

describe('ToastStack', () => {
  it('shows the newest four in full; the rest pile up behind "Show {n} more" and "Dismiss all"', () => {
    const { store } = stack();
    for (let i = 1; i <= 7; i++) store.show({ code: `A_00${i}` });
    flushSync();
    expect($all('toast').map((el) => el.dataset.code)).toEqual(['A_004', 'A_005', 'A_006', 'A_007']);
    expect($testid('toast-pile')?.children).toHaveLength(3);
    expect($testid('toast-show-more')?.textContent?.trim()).toBe('Show 3 more');

    $testid('toast-show-more')?.click();
    flushSync();
    expect($all('toast')).toHaveLength(7);
    expect($testid('toast-pile')).toBeNull();
    expect($testid('toast-show-more')?.textContent?.trim()).toBe('Show fewer');

    $testid('toast-dismiss-all')?.click();
    flushSync();
    expect($all('toast')).toHaveLength(0);
    expect($testid('toast-show-more')).toBeNull();
    expect(store.history).toHaveLength(7);
  });

  it('a pile has at most three layers and no bar below five toasts', () => {
    const { store } = stack();
    for (let i = 1; i <= 4; i++) store.show({ code: `A_00${i}` });
    flushSync();
    expect($testid('toast-show-more')).toBeNull();
    store.show({ code: 'A_005' });
    flushSync();
    expect($testid('toast-pile')?.children).toHaveLength(1);
    for (let i = 6; i <= 9; i++) store.show({ code: `A_00${i}` });
    flushSync();
    expect($testid('toast-pile')?.children).toHaveLength(3);
  });

  it('a merged notice shows its count, and the hosts with "and {n} more"', () => {
    const { store } = stack();
    for (let i = 1; i <= 20; i++) store.show({ code: 'SSH_003', message: 'dial tcp: i/o timeout', hostLabel: `web-${i}` });
    flushSync();
    const count = $testid('toast-count');
    expect(count?.textContent).toBe('×20');
    expect(count?.title).toBe('Number of times this happened');
    expect($testid('toast-host')).toBeNull();
    expect($testid('toast-text')?.textContent).toBe('Connection timeout');

    const hosts = $testid('toast-hosts-toggle');
    expect(hosts?.textContent?.trim()).toBe('Which hosts?');
    hosts?.click();
    flushSync();
    const items = [...($testid('toast-hosts')?.querySelectorAll('li') ?? [])].map((li) => li.textContent);
    expect(items).toEqual([...Array.from({ length: 8 }, (_, i) => `web-${i + 1}`), 'and 12 more']);
    expect($testid('toast-hosts-toggle')?.textContent?.trim()).toBe('Hide hosts');
  });

  it('a single notice shows its host, its code and the catalogue text; unknown codes say so', () => {
    const { store } = stack();
    store.show({ code: 'DB_001', message: 'disk full', hostLabel: 'db-1' });
    store.show({ code: 'ZZ_999', message: 'odd' });
    flushSync();
    const [known, unknown] = $all('toast');
    expect(known?.querySelector('[data-testid="toast-host"]')?.textContent).toBe('db-1');
    expect(known?.textContent).toContain('DB_001');
    expect(known?.querySelector('[data-testid="toast-text"]')?.textContent).toBe('Failed to save connection');
    expect(unknown?.querySelector('[data-testid="toast-text"]')?.textContent).toBe('An unknown error occurred');
    expect(known?.querySelector('[data-testid="toast-hosts-toggle"]')).toBeNull();
  });

  it.each<[string, Notice, boolean]>([
    ['a detail beside the text', { code: 'DB_001', message: 'disk full' }, true],
    ['no detail', { code: 'DB_001' }, false],
    ['a detail equal to the text', { code: 'DB_001', message: 'Failed to save connection' }, false],
  ])('the raw error can be opened with %s: %s', (_name, notice, offered) => {
    const { store } = stack();
    store.show(notice);
    flushSync();
    const toggle = $testid('toast-raw-toggle');
    expect(toggle !== null).toBe(offered);
    if (!toggle) return;
    expect(toggle.textContent?.trim()).toBe('View raw error');
    toggle.click();
    flushSync();
    expect($testid('toast-raw')?.textContent).toBe(notice.message);
    expect($testid('toast-raw-toggle')?.textContent?.trim()).toBe('Hide raw error');
  });

  it('a toast being read stays; leaving it starts its time again', () => {
    const { store, timers } = stack();
    const id = store.show({ code: 'DB_001', message: 'disk full' });
    flushSync();
    const toast = $testid('toast') as HTMLElement;

    toast.dispatchEvent(new MouseEvent('mouseenter'));
    flushSync();
    expect(store.isHeld(id)).toBe(true);
    timers.fireAll();
    expect($all('toast')).toHaveLength(1);

    // opening the details keeps it held after the pointer leaves
    $testid('toast-raw-toggle')?.click();
    flushSync();
    toast.dispatchEvent(new MouseEvent('mouseleave'));
    flushSync();
    expect(store.isHeld(id)).toBe(true);

    $testid('toast-raw-toggle')?.click();
    flushSync();
    expect(store.isHeld(id)).toBe(false);
    expect(timers.live.size).toBe(1);
    timers.fireAll();
    expect($all('toast')).toHaveLength(0);
  });

  it('the × dismisses one toast', () => {
    const { store } = stack();
    store.show({ code: 'A_001' });
    store.show({ code: 'A_002' });
    flushSync();
    $all('toast-dismiss')[0]?.click();
    flushSync();
    expect($all('toast').map((el) => el.dataset.code)).toEqual(['A_002']);
  });
});

describe('RecentNotices', () => {
  it('lists the history newest first, clears it, and says when there is nothing', () => {
    let now = 1_000;
    const store = new ToastStore({ timers: new HeldTimers(), now: () => now });
    store.show({ code: 'A_001' });
    now = 2_000;
    store.show({ code: 'A_002' });
    now = 3_000;
    store.show({ code: 'A_001' });
    let closed = 0;
    root = mount(RecentNotices, { target: document.body, props: { store, onclose: () => closed++ } });
    flushSync();
    const rows = [...($testid('recent-notices')?.querySelectorAll('li') ?? [])];
    expect(rows.map((li) => li.dataset.code)).toEqual(['A_001', 'A_002']);
    expect(rows[0]?.textContent).toContain('×2');

    $testid('recent-notices-clear')?.click();
    flushSync();
    expect($testid('recent-notices')?.textContent).toContain('Nothing has happened yet.');

    $testid('recent-notices')?.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(closed).toBe(0);
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(closed).toBe(1);
  });
});

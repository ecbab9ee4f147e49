// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { $testid } from '../../../test-utils/fakeBridge';
import PasswordInput from '../ui/PasswordInput.svelte';
import ConfirmDialog from './ConfirmDialog.svelte';
import SplashScreen from './SplashScreen.svelte';

const mounted: Array<Record<string, unknown>> = [];

function confirm(testid: string, props: Record<string, unknown> = {}) {
  const log: string[] = [];
  const dialog = mount(ConfirmDialog, {
    target: document.body,
    props: {
      title: 'Delete?',
      message: 'Delete the files?',
      onconfirm: () => log.push('confirm'),
      oncancel: () => log.push('cancel'),
      testid,
      ...props,
    },
  });
  mounted.push(dialog);
  flushSync();
  return { log, dialog };
}

const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));

afterEach(() => {
  for (const m of mounted.splice(0).reverse()) void unmount(m);
  document.body.innerHTML = '';
});

describe('ConfirmDialog', () => {
  it('lists the details and marks a destructive confirmation red, focusing Cancel', () => {
    confirm('d', { details: ['/etc/a', '/etc/b'], destructive: true, confirmLabel: 'Delete' });
    expect([...($testid('d-details')?.querySelectorAll('li') ?? [])].map((li) => li.textContent)).toEqual(['/etc/a', '/etc/b']);
    expect($testid('d-confirm')?.classList.contains('danger')).toBe(true);
    expect($testid('d-confirm')?.textContent?.trim()).toBe('Delete');
    expect(document.activeElement).toBe($testid('d-cancel'));
    expect($testid('d')?.getAttribute('style')).toContain('440px');
  });

  it('a plain confirmation is not red and has the focus on its confirm button', () => {
    confirm('d');
    expect($testid('d-confirm')?.classList.contains('danger')).toBe(false);
    expect($testid('d-details')).toBeNull();
    expect(document.activeElement).toBe($testid('d-confirm'));
  });

  it('Escape closes only the innermost dialog', () => {
    const outer = confirm('outer');
    const inner = confirm('inner');
    escape();
    expect(inner.log).toEqual(['cancel']);
    expect(outer.log).toEqual([]);
    void unmount(inner.dialog);
    mounted.pop();
    escape();
    expect(outer.log).toEqual(['cancel']);
  });

  it('a click on the overlay cancels; a click inside, or a drag from inside to the overlay, does not', () => {
    const { log } = confirm('d');
    const overlay = $testid('d-overlay') as HTMLElement;
    $testid('d')?.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    $testid('d')?.click();
    overlay.click();
    expect(log).toEqual([]);
    overlay.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    overlay.click();
    expect(log).toEqual(['cancel']);
  });

  it('Tab from the last control wraps to the first', () => {
    confirm('d');
    const panel = $testid('d') as HTMLElement;
    const controls = [...panel.querySelectorAll<HTMLElement>('button')];
    controls.at(-1)?.focus();
    const tab = new KeyboardEvent('keydown', { key: 'Tab', cancelable: true });
    window.dispatchEvent(tab);
    expect(tab.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(controls[0]);
  });

  it('gives the focus back to where it was when it closes', () => {
    const before = document.createElement('button');
    document.body.appendChild(before);
    before.focus();
    const { dialog } = confirm('d');
    expect(document.activeElement).not.toBe(before);
    void unmount(dialog);
    mounted.pop();
    expect(document.activeElement).toBe(before);
  });
});

describe('PasswordInput', () => {
  it('shows and hides the password', () => {
    mounted.push(mount(PasswordInput, { target: document.body, props: { value: 'secret' } }));
    flushSync();
    const input = document.querySelector('input') as HTMLInputElement;
    const toggle = document.querySelector('button') as HTMLButtonElement;
    expect([input.type, toggle.textContent?.trim()]).toEqual(['password', 'Show']);
    toggle.click();
    flushSync();
    expect([input.type, toggle.textContent?.trim(), input.value]).toEqual(['text', 'Hide', 'secret']);
  });
});

describe('SplashScreen', () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ['a click', 0, true],
    ['8000 ms', 8000, false],
  ])('%s fades it out over 500 ms, then it is gone', (_name, wait, click) => {
    vi.useFakeTimers();
    let done = 0;
    mounted.push(mount(SplashScreen, { target: document.body, props: { version: '1.2.3', ondone: () => done++ } }));
    flushSync();
    expect($testid('splash-version')?.textContent).toBe('v1.2.3');
    vi.advanceTimersByTime(wait ? wait - 1 : 0);
    expect($testid('splash')?.classList.contains('leaving')).toBe(false);
    if (click) $testid('splash')?.click();
    else vi.advanceTimersByTime(1);
    flushSync();
    expect($testid('splash')?.classList.contains('leaving')).toBe(true);
    vi.advanceTimersByTime(499);
    expect(done).toBe(0);
    vi.advanceTimersByTime(1);
    expect(done).toBe(1);
  });
});

// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SAFETY_NET_ID, installSafetyNet, suppressContextMenu } from './safetyNet';

const box = () => document.getElementById(SAFETY_NET_ID);

function rejection(reason: unknown): Event {
  // jsdom has no PromiseRejectionEvent; the handler reads only `reason`.
  return Object.assign(new Event('unhandledrejection'), { reason });
}

describe('installSafetyNet', () => {
  let uninstall: () => void = () => undefined;
  let timers: Array<{ fn: () => void; ms: number }> = [];

  beforeEach(() => {
    timers = [];
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    uninstall = installSafetyNet(window, {
      tooltip: () => 'Click to dismiss',
      setTimeout: (fn, ms) => timers.push({ fn, ms }),
      clearTimeout: () => undefined,
    });
  });

  afterEach(() => {
    uninstall();
    vi.restoreAllMocks();
  });

  it.each([
    ['an uncaught error', () => new ErrorEvent('error', { error: new Error('boom'), message: 'Uncaught Error: boom' }), 'Error: boom'],
    ['an error event without an error object', () => new ErrorEvent('error', { message: 'Script error.' }), 'Error: Script error.'],
    ['a rejection with an Error', () => rejection(new Error('SSH_003: late')), 'Unhandled: SSH_003: late'],
    ['a rejection with plain text', () => rejection('nope'), 'Unhandled: nope'],
  ])('shows %s', (_name, event, text) => {
    window.dispatchEvent(event());
    const el = box();
    expect(el?.textContent).toBe(text);
    expect(el?.title).toBe('Click to dismiss');
    expect(el?.style.background).toMatch(/#c0392b|rgb\(192, 57, 43\)/);
    expect(el?.style.maxWidth).toBe('420px');
    expect(timers.map((t) => t.ms)).toEqual([8000]);
  });

  it('ignores the ResizeObserver loop notice', () => {
    window.dispatchEvent(new ErrorEvent('error', { message: 'ResizeObserver loop completed with undelivered notifications.' }));
    expect(box()).toBeNull();
  });

  it('a new failure replaces the box; a click or the timer removes it', () => {
    window.dispatchEvent(rejection('first'));
    window.dispatchEvent(rejection('second'));
    expect(document.querySelectorAll(`#${SAFETY_NET_ID}`)).toHaveLength(1);
    expect(box()?.textContent).toBe('Unhandled: second');
    box()?.click();
    expect(box()).toBeNull();
    window.dispatchEvent(rejection('third'));
    timers.at(-1)?.fn();
    expect(box()).toBeNull();
  });
});

describe('suppressContextMenu', () => {
  it('cancels an unhandled right-click until removed', () => {
    const off = suppressContextMenu(document);
    const plain = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(plain);
    expect(plain.defaultPrevented).toBe(true);
    off();
    const after = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(after);
    expect(after.defaultPrevented).toBe(false);
  });
});

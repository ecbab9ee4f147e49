// @vitest-environment jsdom
import type { Terminal } from '@xterm/xterm';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseNextWriteAtOnce } from './backgroundWrites';
import { createTerminalHandle } from './terminalHandle';

// The emulator probes the canvas when its module loads.
HTMLCanvasElement.prototype.getContext = (() => null) as unknown as typeof HTMLCanvasElement.prototype.getContext;
let XTerm: typeof Terminal;
beforeAll(async () => {
  XTerm = (await import('@xterm/xterm')).Terminal;
});

const terms: Terminal[] = [];
function emulator(): Terminal {
  const term = new XTerm({ cols: 40, rows: 5, allowProposedApi: true });
  terms.push(term);
  return term;
}

const line = (term: Terminal, y: number) => term.buffer.active.getLine(y)?.translateToString(true) ?? '';
const bytes = (s: string) => new TextEncoder().encode(s);

/** A handle on a real emulator in a page that is hidden while `page.hidden` is. */
function handleOn(term: Terminal | null, page: { hidden: boolean }) {
  return createTerminalHandle('tab-1', {
    terminal: () => term,
    fit: () => undefined,
    serialize: () => '',
    setInverted: () => undefined,
    hidden: () => page.hidden,
  });
}

// Timers that never fire on their own: a hidden page's, as far as output is concerned.
beforeEach(() => void vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  for (const t of terms.splice(0)) t.dispose();
});

describe('writes into a terminal of a hidden page', () => {
  it('the emulator parses a write from its timer (which a hidden page runs late)', () => {
    const term = emulator();
    const acks: number[] = [];
    handleOn(term, { hidden: false }).write(bytes('shown'), (n) => acks.push(n));
    expect(acks).toEqual([]);
    vi.runOnlyPendingTimers();
    expect(acks).toEqual([5]);
    expect(line(term, 0)).toBe('shown');
  });

  it('are parsed and acknowledged at once, chunk after chunk, with no timer', async () => {
    const term = emulator();
    const acks: number[] = [];
    const handle = handleOn(term, { hidden: true });
    const ack = (n: number) => void acks.push(n);
    for (const text of ['one\r\n', 'two\r\n', 'three']) {
      handle.write(bytes(text), ack);
      await Promise.resolve();
    }
    expect(acks).toEqual([5, 5, 5]);
    expect([0, 1, 2].map((y) => line(term, y))).toEqual(['one', 'two', 'three']);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('what queued behind a write given to the emulator before the page was hidden follows it without another timer', async () => {
    const term = emulator();
    const page = { hidden: false };
    const handle = handleOn(term, page);
    const acks: string[] = [];
    handle.write(bytes('before '), (n) => acks.push(`before ${n}`));
    page.hidden = true;
    handle.write(bytes('after'), (n) => acks.push(`after ${n}`));
    vi.runOnlyPendingTimers(); // the one the emulator set while visible
    await Promise.resolve();
    expect(acks).toEqual(['before 7', 'after 5']);
    expect(line(term, 0)).toBe('before after');
    expect(vi.getTimerCount()).toBe(0);
  });

  it('an emulator without the hook is left to its own timers', () => {
    const plain = { write: vi.fn() };
    expect(parseNextWriteAtOnce(plain)).toBe(false);
    expect(parseNextWriteAtOnce(null)).toBe(false);
    expect(parseNextWriteAtOnce(emulator())).toBe(true);
  });
});

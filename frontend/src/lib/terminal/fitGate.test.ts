import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSettler, isLaidOut, type LayoutBox } from './fitGate';

const realTimers = {
  setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
  clearTimeout: (id: unknown) => clearTimeout(id as ReturnType<typeof setTimeout>),
};

describe('isLaidOut', () => {
  const parent = {};
  it.each<[string, LayoutBox | null, boolean]>([
    ['visible box', { offsetParent: parent, clientWidth: 800, clientHeight: 400 }, true],
    ['inside a hidden workspace', { offsetParent: null, clientWidth: 800, clientHeight: 400 }, false],
    ['zero width', { offsetParent: parent, clientWidth: 0, clientHeight: 400 }, false],
    ['zero height', { offsetParent: parent, clientWidth: 800, clientHeight: 0 }, false],
    ['no box yet', null, false],
  ])('%s', (_, box, expected) => {
    expect(isLaidOut(box)).toBe(expected);
  });
});

describe('createSettler', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a burst of changes gives one action after the last one settles', () => {
    const action = vi.fn();
    const s = createSettler(120, () => true, action, realTimers);
    for (let i = 0; i < 10; i++) {
      s.poke();
      vi.advanceTimersByTime(50);
    }
    expect(action).not.toHaveBeenCalled();
    vi.advanceTimersByTime(70);
    expect(action).toHaveBeenCalledTimes(1);
  });

  it('schedules nothing while hidden, and skips a box hidden before the wait ended', () => {
    let visible = false;
    const action = vi.fn();
    const s = createSettler(120, () => visible, action, realTimers);
    s.poke();
    vi.advanceTimersByTime(500);
    expect(action).not.toHaveBeenCalled();
    visible = true;
    s.poke();
    visible = false;
    vi.advanceTimersByTime(500);
    expect(action).not.toHaveBeenCalled();
    visible = true;
    s.poke();
    vi.advanceTimersByTime(120);
    expect(action).toHaveBeenCalledTimes(1);
  });

  it('cancel drops a pending action', () => {
    const action = vi.fn();
    const s = createSettler(120, () => true, action, realTimers);
    s.poke();
    s.cancel();
    vi.advanceTimersByTime(500);
    expect(action).not.toHaveBeenCalled();
  });
});

import { describe, expect, it, vi } from 'vitest';
import { Disposers } from './disposers';

describe('Disposers', () => {
  it('runs clean-ups once, last first, past a failing one', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const order: string[] = [];
    const d = new Disposers();
    d.add(() => order.push('a'));
    d.add(() => {
      throw new Error('broken');
    });
    d.add(() => order.push('c'));
    d.dispose();
    d.dispose();
    expect(order).toEqual(['c', 'a']);
    expect(spy).toHaveBeenCalledOnce();
    spy.mockRestore();
  });

  it('an early clean-up is not run again', () => {
    const d = new Disposers();
    const fn = vi.fn();
    const early = d.add(fn);
    early();
    early();
    d.dispose();
    expect(fn).toHaveBeenCalledOnce();
  });
});

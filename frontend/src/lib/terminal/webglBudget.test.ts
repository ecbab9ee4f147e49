import { describe, expect, it } from 'vitest';
import { WebglBudget } from './webglBudget';

describe('WebGL budget', () => {
  it('gives at most max contexts, to terminals on screen, and takes them back', () => {
    const b = new WebglBudget(2);
    expect([b.request('a'), b.request('b'), b.request('c')]).toEqual([true, true, false]);
    expect(b.request('a')).toBe(true); // asking again while holding one
    expect(b.live).toBe(2);
    b.release('a');
    expect(b.request('c')).toBe(true);
    expect(b.holds('a')).toBe(false);
  });

  it('a terminal whose context failed keeps the DOM renderer; others go on', () => {
    const b = new WebglBudget(4);
    b.request('a');
    b.failed('a');
    expect(b.request('a')).toBe(false);
    expect(b.request('b')).toBe(true);
    b.succeeded('b');
    b.forget('a');
    expect(b.request('a')).toBe(true); // a new terminal under the old id may try again
  });

  it('three failures in a row make WebGL unavailable; a success in between resets the count', () => {
    const b = new WebglBudget(8);
    for (const id of ['a', 'b']) {
      b.request(id);
      b.failed(id);
    }
    b.request('c');
    b.succeeded('c');
    for (const id of ['d', 'e']) {
      b.request(id);
      b.failed(id);
    }
    expect(b.available).toBe(true);
    b.request('f');
    b.failed('f');
    expect(b.available).toBe(false);
    expect(b.request('g')).toBe(false);
  });

  it('a zero budget never hands out a context', () => {
    expect(new WebglBudget(0).request('a')).toBe(false);
  });
});

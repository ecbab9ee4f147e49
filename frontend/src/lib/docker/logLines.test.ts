import { describe, expect, it } from 'vitest';
import { FrameBatcher, LineSplitter } from './logLines';

const bytes = (text: string) => new TextEncoder().encode(text);

describe('LineSplitter', () => {
  it('returns whole lines and keeps an unfinished one for the next chunk', () => {
    const s = new LineSplitter();
    expect(s.push(bytes('one\ntw'))).toEqual(['one']);
    expect(s.push(bytes('o\r\nthree\n'))).toEqual(['two', 'three']);
    expect(s.push(bytes(''))).toEqual([]);
  });

  it('keeps a character split between chunks whole', () => {
    const s = new LineSplitter();
    const all = bytes('grüße\n');
    expect(s.push(all.slice(0, 3))).toEqual([]);
    expect(s.push(all.slice(3))).toEqual(['grüße']);
  });

  it('forgets an unfinished line on reset', () => {
    const s = new LineSplitter();
    s.push(bytes('half'));
    s.reset();
    expect(s.push(bytes('new\n'))).toEqual(['new']);
  });
});

describe('FrameBatcher', () => {
  function manualFrames() {
    const pending: Array<() => void> = [];
    return {
      schedule: (fn: () => void) => pending.push(fn),
      cancel: (h: number) => void (pending[h - 1] = () => undefined),
      run: () => pending.splice(0).forEach((fn) => fn()),
      count: () => pending.length,
    };
  }

  it('hands everything that arrived before a frame over in one batch', () => {
    const frames = manualFrames();
    const batches: string[][] = [];
    const b = new FrameBatcher((lines) => batches.push(lines), frames.schedule, frames.cancel);
    b.add(['a']);
    b.add(['b', 'c']);
    expect(frames.count()).toBe(1);
    frames.run();
    b.add(['d']);
    frames.run();
    expect(batches).toEqual([['a', 'b', 'c'], ['d']]);
  });

  it('holds at most the cap while no frame comes (a hidden page)', () => {
    const frames = manualFrames();
    const batches: string[][] = [];
    const b = new FrameBatcher((lines) => batches.push(lines), frames.schedule, frames.cancel, 3);
    for (let i = 0; i < 10; i++) b.add([`l${i}`]);
    frames.run();
    expect(batches).toEqual([['l7', 'l8', 'l9']]);
  });

  it('drops the queue on clear', () => {
    const frames = manualFrames();
    const batches: string[][] = [];
    const b = new FrameBatcher((lines) => batches.push(lines), frames.schedule, frames.cancel);
    b.add(['old']);
    b.clear();
    frames.run();
    b.add(['new']);
    frames.run();
    expect(batches).toEqual([['new']]);
  });
});

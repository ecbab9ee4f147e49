import { describe, expect, it } from 'vitest';
import type { TailChunk } from '../bridge/models';
import { LOG_POLL_MS, LOG_WINDOW_BYTES } from './logChunks';
import { LogFollower, type FollowerTimers, type LogView } from './logFollower';

/** Timers the test fires by hand. */
function manualTimers() {
  const pending = new Map<number, { fn: () => void; ms: number }>();
  let next = 1;
  const timers: FollowerTimers = {
    set: (fn, ms) => {
      pending.set(next, { fn, ms });
      return next++;
    },
    clear: (h) => pending.delete(h as number),
  };
  return {
    timers,
    delays: () => [...pending.values()].map((p) => p.ms),
    fire() {
      const [[id, p]] = [...pending.entries()] as [[number, { fn: () => void; ms: number }]];
      pending.delete(id);
      p.fn();
    },
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

/** A file on a pretend host: its bytes, and the backend's tail rule. */
function pretendFile(initial: string) {
  let data = initial;
  const calls: Array<[number, number]> = [];
  const read = async (from: number, max: number): Promise<TailChunk> => {
    calls.push([from, max]);
    const size = data.length;
    let start = from;
    let rotated = false;
    if (from < 0 || from > size) {
      start = max >= size ? 0 : size - max;
      rotated = from >= 0;
    }
    const content = data.slice(start, Math.min(size, start + max));
    return { content, offset: start + content.length, size, rotated };
  };
  return {
    read,
    calls,
    append: (text: string) => (data += text),
    truncate: (text: string) => (data = text),
  };
}

function follow(file: ReturnType<typeof pretendFile>, maxLines?: number) {
  const t = manualTimers();
  let view: LogView | null = null;
  const f = new LogFollower({ read: file.read, onChange: (v) => (view = v), timers: t.timers, maxLines });
  const shown = () => (view?.lines ?? []).map((l) => l.html);
  return { f, t, shown, view: () => view };
}

describe('LogFollower', () => {
  it('starts from the end with one window, then polls 2 s after each read', async () => {
    const file = pretendFile('old\nnew\n');
    const { f, t, shown } = follow(file);
    f.start();
    await settle();
    expect(file.calls).toEqual([[-1, LOG_WINDOW_BYTES]]);
    expect(shown()).toEqual(['old', 'new']);
    expect(t.delays()).toEqual([LOG_POLL_MS]);
    file.append('more\n');
    t.fire();
    await settle();
    expect(file.calls[1]).toEqual([8, LOG_WINDOW_BYTES]);
    expect(shown()).toEqual(['old', 'new', 'more']);
  });

  it('a chunk ending inside a line shows that line once it is complete', async () => {
    const file = pretendFile('a\nhal');
    const { f, t, shown } = follow(file);
    f.start();
    await settle();
    expect(shown()).toEqual(['a']);
    file.append('f line\n');
    t.fire();
    await settle();
    expect(shown()).toEqual(['a', 'half line']);
  });

  it('a truncated file shows the rotation notice and continues from the new end', async () => {
    const file = pretendFile('one\ntwo\nthree\n');
    const { f, t, shown, view } = follow(file);
    f.start();
    await settle();
    file.truncate('fresh\n');
    t.fire();
    await settle();
    expect(view()?.rotated).toBe(true);
    expect(shown()).toEqual(['fresh']);
    file.append('next\n');
    t.fire();
    await settle();
    expect(shown()).toEqual(['fresh', 'next']);
  });

  it('keeps only the newest lines of a large file', async () => {
    const file = pretendFile(Array.from({ length: 50 }, (_, i) => `line ${i}`).join('\n') + '\n');
    const { f, shown } = follow(file, 10);
    f.start();
    await settle();
    expect(shown()).toEqual(Array.from({ length: 10 }, (_, i) => `line ${40 + i}`));
  });

  it('catches up at once while the file is more than a window ahead, then polls again', async () => {
    const file = pretendFile('');
    const { f, t, view } = follow(file);
    f.start();
    await settle();
    file.append(`${'x'.repeat(99)}\n`.repeat(Math.ceil((LOG_WINDOW_BYTES * 2.5) / 100)));
    t.fire();
    await settle();
    expect(view()?.behind).toBeGreaterThan(0);
    expect(t.delays()).toEqual([0]);
    t.fire();
    await settle();
    t.fire();
    await settle();
    expect(view()?.behind).toBe(0);
    expect(t.delays()).toEqual([LOG_POLL_MS]);
  });

  it('a failing read shows its text and polling goes on; the next good read clears it', async () => {
    let fail = true;
    const file = pretendFile('a\n');
    const t = manualTimers();
    let view: LogView | null = null;
    const f = new LogFollower({
      read: (o, m) => (fail ? Promise.reject(new Error('SFTP_002: denied')) : file.read(o, m)),
      onChange: (v) => (view = v),
      errorText: (e) => (e as Error).message,
      timers: t.timers,
    });
    f.start();
    await settle();
    expect(view!.error).toBe('SFTP_002: denied');
    expect(t.delays()).toEqual([LOG_POLL_MS]);
    fail = false;
    t.fire();
    await settle();
    expect(view!.error).toBe('');
  });

  it('pausing stops the loop; resuming reads at once; stopping drops a read under way', async () => {
    const file = pretendFile('a\n');
    const { f, t, view } = follow(file);
    f.start();
    await settle();
    f.setFollowing(false);
    expect(t.delays()).toEqual([]);
    expect(view()?.following).toBe(false);
    f.setFollowing(true);
    await settle();
    expect(file.calls).toHaveLength(2);
    f.stop();
    expect(t.delays()).toEqual([]);
  });
});

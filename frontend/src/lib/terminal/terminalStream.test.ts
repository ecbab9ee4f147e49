import { describe, expect, it } from 'vitest';
import { createTerminalHandle, type TerminalHandle, type TerminalLike } from './terminalHandle';
import { TerminalStream } from './terminalStream';
import type { WrapperMarker } from './wrapperMarkers';

/** An emulator that parses when the test says so, like xterm.js parses later. */
class FakeTerminal implements TerminalLike {
  written: Uint8Array[] = [];
  pending: (() => void)[] = [];
  write(data: string | Uint8Array, callback?: () => void) {
    this.written.push(typeof data === 'string' ? new TextEncoder().encode(data) : data);
    if (callback) this.pending.push(callback);
  }
  writeln() {}
  clear() {}
  focus() {}
  resize() {}
  parse() {
    for (const cb of this.pending.splice(0)) cb();
  }
  text() {
    return Buffer.concat(this.written).toString('latin1');
  }
}

const latin1 = (s: string) => Uint8Array.from(Buffer.from(s, 'latin1'));
const MARKER = '\x1b_korvane;exit=0\x1b\\';

function setup() {
  const emulator: { term: FakeTerminal | null } = { term: new FakeTerminal() };
  const handle: TerminalHandle = createTerminalHandle('tab-1', {
    terminal: () => emulator.term,
    fit: () => undefined,
    serialize: () => '',
    setInverted: () => undefined,
    hidden: () => false,
  });
  const shown = { handle: handle as TerminalHandle | null };
  const credit: Array<[string, number]> = [];
  const replies: string[] = [];
  const markers: WrapperMarker[] = [];
  const stream = new TerminalStream('s1', {
    terminal: () => shown.handle,
    credit: (id, n) => void credit.push([id, n]),
    reply: (id, bytes) => void replies.push(`${id} ${Buffer.from(bytes).toString('latin1')}`),
    markers: (found) => void markers.push(...found),
  });
  const credited = () => credit.reduce((sum, [, n]) => sum + n, 0);
  return { emulator, shown, stream, credit, credited, replies, markers };
}

describe('a stream shown in a terminal', () => {
  it.each<[string, string, string, string[], WrapperMarker[], number]>([
    // name, chunk, written, replies, markers, credited on arrival (the rest once parsed)
    ['plain output', 'hello', 'hello', [], [], 0],
    ['a marker alone: nothing written, all credited at once', MARKER, '', [], [{ kind: 'exit', code: 0 }], MARKER.length],
    ['a marker amid output', `a${MARKER}b`, 'ab', [], [{ kind: 'exit', code: 0 }], MARKER.length],
    ['an unanswered mode query', 'x\x1b[?2027$py', 'xy', ['s1 \x1b[?2027;0$y'], [], 9],
    ['a query the emulator answers', '\x1b[?2026$p', '\x1b[?2026$p', [], [], 0],
    ['a marker and a query together', `a${MARKER}\x1b[?7727$pb`, 'ab', ['s1 \x1b[?7727;0$y'], [{ kind: 'exit', code: 0 }], MARKER.length + 9],
    ['an empty chunk', '', '', [], [], 0],
  ])('%s', (_name, chunk, written, replies, markers, atOnce) => {
    const h = setup();
    expect(h.stream.push(latin1(chunk))).toBe(h.shown.handle);
    expect(h.emulator.term?.text()).toBe(written);
    expect(h.replies).toEqual(replies);
    expect(h.markers).toEqual(markers);
    expect(h.credited()).toBe(atOnce);
    h.emulator.term?.parse();
    expect(h.credited()).toBe(chunk.length);
  });

  it('passes bytes through as they are, invalid UTF-8 and split characters included', () => {
    const h = setup();
    const raw = Uint8Array.from([0xe2, 0x82, 0xff, 0x00, 0xc3]);
    h.stream.push(raw);
    expect([...(h.emulator.term?.written[0] ?? [])]).toEqual([...raw]);
  });

  it('credits a busy stream once per write of the emulator', () => {
    const h = setup();
    h.stream.push(latin1('first'));
    for (let i = 0; i < 10; i++) h.stream.push(latin1('0123456789'));
    h.emulator.term?.parse();
    h.emulator.term?.parse();
    expect(h.credit).toEqual([
      ['s1', 5],
      ['s1', 100],
    ]);
  });

  it('credits a chunk with no terminal to show it at once, and sends no reply', () => {
    const h = setup();
    h.shown.handle = null;
    expect(h.stream.push(latin1(`q\x1b[?2027$p${MARKER}`))).toBeNull();
    expect(h.credit).toEqual([['s1', 10 + MARKER.length]]);
    expect(h.replies).toEqual([]);
    expect(h.markers).toEqual([{ kind: 'exit', code: 0 }]);
  });

  it('credits everything exactly once when the emulator goes away mid-stream', () => {
    const h = setup();
    const sent = ['in flight', 'queued', `then${MARKER}gone`, 'after'];
    const old = h.emulator.term;
    h.stream.push(latin1(sent[0]!));
    h.stream.push(latin1(sent[1]!));
    h.emulator.term = null;
    h.stream.push(latin1(sent[2]!));
    h.stream.push(latin1(sent[3]!));
    old?.parse(); // a late callback of the old emulator
    expect(h.credited()).toBe(sent.join('').length);
  });

  it.each<[string, string[], string]>([
    // name, chunks, written
    ['a marker split across chunks', ['ab\x1b_korv', 'ane;exit=0', '\x1b', '\\cd'], 'abcd'],
    ['an ESC at a chunk end that starts a colour', ['x\x1b', '[31my'], 'x\x1b[31my'],
  ])('credits held-back bytes exactly once: %s', (_name, chunks, written) => {
    const h = setup();
    for (const c of chunks) h.stream.push(latin1(c));
    for (let i = 0; i < chunks.length; i++) h.emulator.term?.parse();
    expect(h.emulator.term?.text()).toBe(written);
    expect(h.credited()).toBe(chunks.join('').length);
    expect(h.credit.every(([, n]) => n > 0)).toBe(true);
  });

  it('credits a held-back tail at once when no terminal is left to show it', () => {
    const h = setup();
    h.stream.push(latin1('a\x1b_korvane;ex'));
    h.shown.handle = null;
    h.stream.push(latin1('it=3\x1b\\b'));
    h.emulator.term?.parse();
    expect(h.markers).toEqual([{ kind: 'exit', code: 3 }]);
    expect(h.credited()).toBe('a\x1b_korvane;exit=3\x1b\\b'.length);
  });
});

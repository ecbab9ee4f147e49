import { describe, expect, it } from 'vitest';
import { StreamFilter } from '../terminal/sequences';
import { scanMarkers, type WrapperMarker } from '../terminal/wrapperMarkers';
import { ExitSentinel } from './exitSentinel';
import { FakeClock } from './fakeClock';

const enc = new TextEncoder();
const bytes = (s: string) => enc.encode(s);
const text = (b: Uint8Array) => new TextDecoder().decode(b);

const ATTACH_OK = '\x1b_korvane;attach=ok\x1b\\';
const FRESH = '\x1b_korvane;session=fresh\x1b\\';
const exit = (code: number | string) => `\x1b_korvane;exit=${code}\x1b\\`;

const filters = new WeakMap<ExitSentinel, Map<string, StreamFilter>>();

/** One output chunk of a session as the page takes it: filtered by the session's stream filter, its markers noted. */
function feed(sentinel: ExitSentinel, sessionId: string, chunk: Uint8Array) {
  let perSession = filters.get(sentinel);
  if (!perSession) filters.set(sentinel, (perSession = new Map()));
  let filter = perSession.get(sessionId);
  if (!filter) perSession.set(sessionId, (filter = new StreamFilter()));
  const filtered = filter.push(chunk);
  return { ...filtered, ...sentinel.note(sessionId, filtered.markers) };
}

describe('scanMarkers', () => {
  it.each<[string, string, string, WrapperMarker[]]>([
    ['plain output', 'hello\r\n', 'hello\r\n', []],
    ['attach marker alone', ATTACH_OK, '', [{ kind: 'attach-ok' }]],
    ['fresh session amid output', `a${FRESH}b`, 'ab', [{ kind: 'session-fresh' }]],
    ['exit code 0', `bye${exit(0)}`, 'bye', [{ kind: 'exit', code: 0 }]],
    ['exit code 130', exit(130), '', [{ kind: 'exit', code: 130 }]],
    [
      'several markers in order',
      `${ATTACH_OK}x${exit(1)}y${FRESH}`,
      'xy',
      [{ kind: 'attach-ok' }, { kind: 'exit', code: 1 }, { kind: 'session-fresh' }],
    ],
    ['back-to-back markers', `${FRESH}${ATTACH_OK}`, '', [{ kind: 'session-fresh' }, { kind: 'attach-ok' }]],
    ['unknown payload stays', '\x1b_korvane;colour=red\x1b\\', '\x1b_korvane;colour=red\x1b\\', []],
    ['exit without digits stays', exit(''), exit(''), []],
    ['negative exit stays', exit(-1), exit(-1), []],
    ['other APC strings stay', '\x1b_other;x\x1b\\', '\x1b_other;x\x1b\\', []],
    ['ESC not followed by a backslash does not end it', '\x1b_korvane;attach=ok\x1b[0m', '\x1b_korvane;attach=ok\x1b[0m', []],
    ['colour codes around a marker survive', `\x1b[33mA\x1b[0m${exit(2)}\x1b[K`, '\x1b[33mA\x1b[0m\x1b[K', [{ kind: 'exit', code: 2 }]],
    [
      'a broken marker does not hide the next one',
      `\x1b_korvane;exit=${ATTACH_OK}`,
      '\x1b_korvane;exit=',
      [{ kind: 'attach-ok' }],
    ],
  ])('%s', (_name, input, output, markers) => {
    const scan = scanMarkers(bytes(input));
    expect(text(scan.bytes)).toBe(output);
    expect(scan.markers).toEqual(markers);
  });

  it('keeps non-text bytes intact around a marker', () => {
    const head = Uint8Array.from([0x00, 0xff, 0xc3, 0x1b]);
    const tail = Uint8Array.from([0x80, 0xfe, 0x1b, 0x5c]);
    const chunk = new Uint8Array([...head, ...bytes(exit(7)), ...tail]);
    const scan = scanMarkers(chunk);
    expect([...scan.bytes]).toEqual([...head, ...tail]);
    expect(scan.markers).toEqual([{ kind: 'exit', code: 7 }]);
  });

  it.each(
    [ATTACH_OK, FRESH, exit(0)].flatMap((marker) =>
      Array.from({ length: marker.length - 1 }, (_, i) => [JSON.stringify(marker), i + 1, marker] as const),
    ),
  )('marker %s split after byte %i is still recognised and cut out', (_label, at, marker) => {
    const stream = `before${marker}after`;
    const cut = 'before'.length + at;
    const sentinel = new ExitSentinel(new FakeClock());
    const first = feed(sentinel, 's', bytes(stream.slice(0, cut)));
    const second = feed(sentinel, 's', bytes(stream.slice(cut)));
    expect(text(first.bytes)).toBe('before');
    expect(text(second.bytes)).toBe('after');
    expect([...first.markers, ...second.markers]).toEqual(scanMarkers(bytes(marker)).markers);
    expect(first.sessionRecreated || second.sessionRecreated).toBe(marker === FRESH);
    expect(sentinel.wrapperExitCode('s')).toBe(marker === FRESH || marker === ATTACH_OK ? undefined : 0);
  });

  it('recognises a marker fed one byte at a time', () => {
    const filter = new StreamFilter();
    const stream = `x${ATTACH_OK}y${exit(42)}z`;
    let out = '';
    const found: WrapperMarker[] = [];
    for (const c of stream) {
      const r = filter.push(bytes(c));
      out += text(r.bytes);
      found.push(...r.markers);
    }
    expect(out).toBe('xyz');
    expect(found).toEqual([{ kind: 'attach-ok' }, { kind: 'exit', code: 42 }]);
    expect(filter.heldLength).toBe(0);
  });

  it.each<[string, string[], string]>([
    // name, chunks, everything passed on
    ['an escape sequence split after its ESC', ['a\x1b', '[31mb'], 'a\x1b[31mb'],
    ['another APC string split in its middle', ['\x1b_oth', 'er;x\x1b\\'], '\x1b_other;x\x1b\\'],
    ['an unknown payload split before its terminator', ['\x1b_korvane;colour=red', '\x1b\\!'], '\x1b_korvane;colour=red\x1b\\!'],
    ['an opener followed by a control sequence', ['\x1b_korvane;attach=ok\x1b', '[0m'], '\x1b_korvane;attach=ok\x1b[0m'],
    ['a payload too long to be a marker', ['\x1b_korvane;exit=12345678901234', '5\x1b\\'], '\x1b_korvane;exit=123456789012345\x1b\\'],
  ])('a split that is no marker passes on whole: %s', (_name, chunks, expected) => {
    const filter = new StreamFilter();
    let out = '';
    for (const c of chunks) {
      const r = filter.push(bytes(c));
      expect(r.markers).toEqual([]);
      out += text(r.bytes);
    }
    expect(out).toBe(expected);
    expect(filter.heldLength).toBe(0);
  });

  it.each<[string, string, boolean, string]>([
    // name, stream, quiet, passed on
    ['a session made on purpose loses the notice with its marker', `x${'\r\n\x1b[33m[korvane] The previous protected session is gone — started a fresh one.\x1b[0m\r\n'}${FRESH}y`, true, 'xy'],
    ['otherwise the notice stays', `x${'\r\n\x1b[33m[korvane] The previous protected session is gone — started a fresh one.\x1b[0m\r\n'}${FRESH}y`, false, 'x\r\n\x1b[33m[korvane] The previous protected session is gone — started a fresh one.\x1b[0m\r\ny'],
    ['only the exact notice right before the marker is cut', `gone — started a fresh one.\r\n${FRESH}`, true, 'gone — started a fresh one.\r\n'],
  ])('%s', (_name, stream, quiet, expected) => {
    const filter = new StreamFilter();
    const r = filter.push(bytes(stream), { quietFresh: quiet });
    expect(text(r.bytes)).toBe(expected);
    expect(r.markers).toEqual([{ kind: 'session-fresh' }]);
  });

  it('keeps streams apart: a half marker of one never completes in another', () => {
    const a = new StreamFilter();
    const b = new StreamFilter();
    expect(a.push(bytes('\x1b_korvane;atta')).markers).toEqual([]);
    expect(text(b.push(bytes('ch=ok\x1b\\')).bytes)).toBe('ch=ok\x1b\\');
    expect(a.push(bytes('ch=ok\x1b\\')).markers).toEqual([{ kind: 'attach-ok' }]);
  });
});

describe('ExitSentinel', () => {
  it.each<[string, string[], number, boolean, number | undefined]>([
    ['Ctrl+D in a plain shell', ['bye\r\n'], 0, true, undefined],
    ['link dropped', ['partial output'], -1, false, undefined],
    ['wrapper reported exit 0, no server status', [exit(0)], -1, true, 0],
    ['wrapper reported a failure code', ['x', exit(1)], 1, true, 1],
    ['wrapper exit marker split across chunks counts', ['\x1b_korvane;ex', 'it=0\x1b\\'], -1, true, 0],
    ['latest exit marker counts', [exit(3), exit(0)], -1, true, 0],
  ])('%s', (_name, chunks, status, onPurpose, code) => {
    const sentinel = new ExitSentinel(new FakeClock());
    for (const c of chunks) feed(sentinel, 's', bytes(c));
    expect(sentinel.closed('s', status)).toEqual({ endedOnPurpose: onPurpose, wrapperExitCode: code });
  });

  it('forgets a session once it closed', () => {
    const sentinel = new ExitSentinel(new FakeClock());
    feed(sentinel, 's', bytes(exit(0)));
    sentinel.closed('s', -1);
    expect(sentinel.closed('s', -1).endedOnPurpose).toBe(false);
  });

  it('keeps sessions apart', () => {
    const sentinel = new ExitSentinel(new FakeClock());
    feed(sentinel, 'a', bytes(exit(0)));
    expect(sentinel.closed('b', -1).endedOnPurpose).toBe(false);
    expect(sentinel.closed('a', -1).endedOnPurpose).toBe(true);
  });

  it('reports a recreated session', () => {
    const sentinel = new ExitSentinel(new FakeClock());
    const r = feed(sentinel, 's', bytes(`\r\n[korvane] gone\r\n${FRESH}$ `));
    expect(r.sessionRecreated).toBe(true);
    expect(text(r.bytes)).toBe('\r\n[korvane] gone\r\n$ ');
  });

  type Step = { chunk: string } | { close: number } | { wait: number } | { forget: true };
  it.each<[string, Step[], boolean | 'pending']>([
    ['attach=ok settles true', [{ chunk: `${ATTACH_OK}$ ` }], true],
    ['non-zero exit settles false', [{ chunk: `no longer exists${exit(1)}` }], false],
    ['exit 0 leaves it pending', [{ chunk: exit(0) }], 'pending'],
    ['close settles false', [{ close: 1 }], false],
    ['silence until the backstop settles false', [{ wait: 15_000 }], false],
    ['silence short of the backstop stays pending', [{ wait: 14_999 }], 'pending'],
    ['attach=ok then a later exit keeps true', [{ chunk: ATTACH_OK }, { chunk: exit(1) }], true],
    ['split attach marker settles true', [{ chunk: '\x1b_korvane;atta' }, { chunk: 'ch=ok\x1b\\' }], true],
    ['forgetting the session settles false', [{ forget: true }], false],
  ])('attach wait: %s', async (_name, steps, expected) => {
    const clock = new FakeClock();
    const sentinel = new ExitSentinel(clock);
    let outcome: boolean | 'pending' = 'pending';
    void sentinel.waitForAttach('s').then((ok) => (outcome = ok));
    for (const step of steps) {
      if ('chunk' in step) feed(sentinel, 's', bytes(step.chunk));
      else if ('close' in step) sentinel.closed('s', step.close);
      else if ('wait' in step) await clock.advance(step.wait);
      else sentinel.forget('s');
    }
    await clock.advance(0);
    expect(outcome).toBe(expected);
    expect(sentinel.isWaitingForAttach('s')).toBe(expected === 'pending');
    if (expected !== 'pending') expect(clock.pendingCount).toBe(0);
  });

  it('a second wait for the same session settles the first as false', async () => {
    const clock = new FakeClock();
    const sentinel = new ExitSentinel(clock);
    const first = sentinel.waitForAttach('s');
    const second = sentinel.waitForAttach('s');
    feed(sentinel, 's', bytes(ATTACH_OK));
    expect(await first).toBe(false);
    expect(await second).toBe(true);
    expect(clock.pendingCount).toBe(0);
  });

  it('an attach marker of another session does not settle this one', async () => {
    const clock = new FakeClock();
    const sentinel = new ExitSentinel(clock);
    const wait = sentinel.waitForAttach('s', 100);
    feed(sentinel, 'other', bytes(ATTACH_OK));
    await clock.advance(100);
    expect(await wait).toBe(false);
  });
});

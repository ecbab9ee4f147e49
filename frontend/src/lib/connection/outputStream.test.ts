import { describe, expect, it } from 'vitest';
import { FakeClock } from './fakeClock';
import { AckBatcher, Base64Error, decodeBase64 } from './outputStream';

describe('decodeBase64', () => {
  it.each([
    ['', ''],
    ['Zg==', 'f'],
    ['Zm8=', 'fo'],
    ['Zm9v', 'foo'],
    ['Zm9vYg==', 'foob'],
    ['Zm9vYmE=', 'fooba'],
    ['Zm9vYmFy', 'foobar'],
    ['Zm9vYg', 'foob'],
    ['Zm9vYmE', 'fooba'],
  ])('%j → %j', (input, expected) => {
    expect(Buffer.from(decodeBase64(input)).toString('latin1')).toBe(expected);
  });

  it('decodes every byte value and arbitrary binary exactly', () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    let seed = 7;
    const random = Uint8Array.from({ length: 32768 }, () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24);
    for (const data of [all, random, all.subarray(1), all.subarray(2)]) {
      const b64 = Buffer.from(data).toString('base64');
      expect(decodeBase64(b64)).toEqual(new Uint8Array(data));
    }
  });

  it('keeps a UTF-8 character split across chunks as raw bytes', () => {
    // "é" is C3 A9; the backend may cut between them.
    expect([...decodeBase64(Buffer.from([0x41, 0xc3]).toString('base64'))]).toEqual([0x41, 0xc3]);
    expect([...decodeBase64(Buffer.from([0xa9, 0x42]).toString('base64'))]).toEqual([0xa9, 0x42]);
  });

  it.each(['A', 'Zm9vY', '@@@@', 'Zg=a', 'Zg==Zg==', '====', 'Zm9 v', 'Zm9v\n', 'Zm-_', 'Zm9vé==='])('rejects %j', (input) => {
    expect(() => decodeBase64(input)).toThrow(Base64Error);
  });
});

describe('AckBatcher', () => {
  type Step = [streamId: string, bytes: number] | ['wait', number] | ['flush'] | ['forget', string];
  it.each<[string, Step[], string[]]>([
    ['small writes are summed into one ack after the delay', [['s', 10], ['s', 20], ['wait', 20]], ['20ms s=30']],
    ['nothing is sent before the delay', [['s', 10], ['wait', 19]], []],
    ['a stream reaching the limit is sent at once', [['s', 60], ['s', 40]], ['0ms s=100']],
    ['a single large write is sent at once', [['s', 500]], ['0ms s=500']],
    ['streams are acknowledged separately', [['a', 5], ['b', 7], ['a', 1], ['wait', 20]], ['20ms a=6', '20ms b=7']],
    ['one stream at its limit does not send the others early', [['a', 5], ['b', 100], ['wait', 20]], ['0ms b=100', '20ms a=5']],
    ['zero, negative and non-finite counts are ignored', [['s', 0], ['s', -4], ['s', Number.NaN], ['s', Infinity], ['wait', 100]], []],
    ['flush sends at once', [['s', 3], ['flush']], ['0ms s=3']],
    ['forget drops a closed stream unsent', [['s', 3], ['t', 4], ['forget', 's'], ['wait', 20]], ['20ms t=4']],
    ['a later write starts a new batch', [['s', 1], ['wait', 20], ['s', 2], ['wait', 20]], ['20ms s=1', '40ms s=2']],
  ])('%s', async (_name, steps, expected) => {
    const clock = new FakeClock();
    const sent: string[] = [];
    const acks = new AckBatcher((id, n) => sent.push(`${clock.now}ms ${id}=${n}`), {
      timers: clock,
      maxPendingBytes: 100,
      flushDelayMs: 20,
    });
    for (const step of steps) {
      if (step[0] === 'wait') await clock.advance(step[1] as number);
      else if (step[0] === 'flush') acks.flush();
      else if (step[0] === 'forget') acks.forget(step[1] as string);
      else acks.written(step[0], step[1] as number);
    }
    expect(sent).toEqual(expected);
  });

  it('leaves no timer behind once everything is sent or dropped', async () => {
    const clock = new FakeClock();
    const acks = new AckBatcher(() => undefined, { timers: clock, maxPendingBytes: 100 });
    acks.written('s', 100);
    expect(clock.pendingCount).toBe(0);
    acks.written('s', 1);
    acks.forget('s');
    expect(clock.pendingCount).toBe(0);
    acks.written('t', 1);
    acks.dispose();
    expect(clock.pendingCount).toBe(0);
    expect(acks.pending('t')).toBe(0);
  });
});

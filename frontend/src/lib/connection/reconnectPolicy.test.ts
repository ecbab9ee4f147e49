import { describe, expect, it } from 'vitest';
import { FakeClock } from './fakeClock';
import {
  endedOnPurpose,
  MAX_RECONNECT_ATTEMPTS,
  NO_EXIT_STATUS,
  reconnectDelayMs,
  ReconnectLadder,
  shouldReconnectAfterClose,
  shouldResumeOnReconnect,
  type ConnectionStatus,
} from './reconnectPolicy';

describe('reconnectDelayMs', () => {
  it.each([
    [1, 3000],
    [2, 6000],
    [3, 12000],
    [4, 24000],
    [5, 48000],
    [6, null],
    [0, null],
    [-1, null],
    [1.5, null],
  ])('attempt %s waits %s', (attempt, delay) => {
    expect(reconnectDelayMs(attempt)).toBe(delay);
  });

  it('the whole ladder waits 93 seconds over five attempts', () => {
    const waits = Array.from({ length: MAX_RECONNECT_ATTEMPTS }, (_, i) => reconnectDelayMs(i + 1) ?? NaN);
    expect(MAX_RECONNECT_ATTEMPTS).toBe(5);
    expect(waits.reduce((a, b) => a + b, 0)).toBe(93_000);
  });
});

describe('endedOnPurpose', () => {
  it.each([
    ['Ctrl+D: server exit status 0', 0, undefined, true],
    ['shell exited with 3', 3, undefined, true],
    ['dropped link: no status', NO_EXIT_STATUS, undefined, false],
    ['no status, wrapper reported 0', NO_EXIT_STATUS, 0, true],
    ['no status, wrapper reported non-zero', NO_EXIT_STATUS, 1, true],
    ['wrapper code wins over a missing status', -1, 130, true],
    ['null wrapper code counts as none', -1, null, false],
    ['nonsense status', Number.NaN, undefined, false],
  ])('%s', (_name, status, wrapper, expected) => {
    expect(endedOnPurpose(status, wrapper)).toBe(expected);
  });
});

describe('shouldReconnectAfterClose', () => {
  const base = { deliberate: false, hasHost: true, hasReconnectForm: true, userClosed: false };
  it.each([
    ['dropped link of a saved host', {}, true],
    ['deliberate end', { deliberate: true }, false],
    ['no saved host', { hasHost: false }, false],
    ['nothing wants it back', { hasReconnectForm: false }, false],
    ['closed by the user', { userClosed: true }, false],
  ])('%s', (_name, patch, expected) => {
    expect(shouldReconnectAfterClose({ ...base, ...patch })).toBe(expected);
  });
});

describe('shouldResumeOnReconnect', () => {
  const form = { id: 1 };
  it.each<[ConnectionStatus, unknown, boolean]>([
    ['disconnected', form, true],
    ['error', form, true],
    ['reconnecting', form, true],
    ['connected', form, false],
    ['connecting', form, false],
    ['disconnected', undefined, false],
    ['disconnected', null, false],
  ])('status %s with form %j → %s', (status, reconnectFormData, expected) => {
    expect(shouldResumeOnReconnect({ status, reconnectFormData })).toBe(expected);
  });
});

/** A ladder whose attempts answer from a script (true = connected) and which logs what it did. */
function ladderWith(answers: Record<string, (boolean | Error)[]>) {
  const clock = new FakeClock();
  const log: string[] = [];
  const ladder = new ReconnectLadder({
    timers: clock,
    attempt: async (tabId, n) => {
      log.push(`${clock.now}ms ${tabId}#${n}`);
      const answer = answers[tabId]?.shift() ?? false;
      if (answer instanceof Error) throw answer;
      return answer;
    },
    onGiveUp: (tabId) => log.push(`${clock.now}ms ${tabId} gave up`),
  });
  return { clock, log, ladder };
}

describe('ReconnectLadder', () => {
  it.each([
    ['first attempt succeeds', [true], ['3000ms t#1']],
    ['third attempt succeeds', [false, false, true], ['3000ms t#1', '9000ms t#2', '21000ms t#3']],
    [
      'all five fail, then gives up',
      [false, false, false, false, false],
      ['3000ms t#1', '9000ms t#2', '21000ms t#3', '45000ms t#4', '93000ms t#5', '93000ms t gave up'],
    ],
    ['a thrown attempt counts as failed', [new Error('SSH_004: refused'), true], ['3000ms t#1', '9000ms t#2']],
  ])('%s', async (_name, answers, expected) => {
    const { clock, log, ladder } = ladderWith({ t: answers });
    ladder.start('t');
    await clock.advance(200_000);
    expect(log).toEqual(expected);
    expect(ladder.isActive('t')).toBe(false);
    expect(clock.pendingCount).toBe(0);
  });

  it('announces each wait and each attempt', async () => {
    const clock = new FakeClock();
    const events: string[] = [];
    const ladder = new ReconnectLadder({
      timers: clock,
      delays: [10, 20],
      attempt: async () => false,
      onScheduled: (id, n) => events.push(`${clock.now} wait ${id}#${n}`),
      onAttempt: (id, n) => events.push(`${clock.now} try ${id}#${n}`),
      onGiveUp: (id) => events.push(`${clock.now} give up ${id}`),
    });
    ladder.start('t');
    await clock.advance(100);
    expect(events).toEqual(['0 wait t#1', '10 try t#1', '10 wait t#2', '30 try t#2', '30 give up t']);
  });

  it('an attempt that never settles counts as failed after the attempt time-out', async () => {
    const clock = new FakeClock();
    const attempts: string[] = [];
    const gaveUp: number[] = [];
    const ladder = new ReconnectLadder({
      timers: clock,
      delays: [10, 20],
      attemptTimeoutMs: 100,
      attempt: (id, n) => {
        attempts.push(`${clock.now} ${id}#${n}`);
        return new Promise<boolean>(() => undefined);
      },
      onGiveUp: () => gaveUp.push(clock.now),
    });
    ladder.start('t');
    await clock.advance(1000);
    expect(attempts).toEqual(['10 t#1', '130 t#2']);
    expect(gaveUp).toEqual([230]);
    expect(ladder.isActive('t')).toBe(false);
    expect(clock.pendingCount).toBe(0);
  });

  it('waits the full delay before an attempt', async () => {
    const { clock, log, ladder } = ladderWith({ t: [true] });
    ladder.start('t');
    await clock.advance(2999);
    expect(log).toEqual([]);
    expect(ladder.attemptOf('t')).toBe(1);
    await clock.advance(1);
    expect(log).toEqual(['3000ms t#1']);
  });

  it('cancel stops the timer and ignores an attempt already running', async () => {
    let finish: (ok: boolean) => void = () => undefined;
    const clock = new FakeClock();
    const gaveUp: string[] = [];
    const ladder = new ReconnectLadder({
      timers: clock,
      delays: [10, 10],
      attempt: () => new Promise<boolean>((resolve) => (finish = resolve)),
      onGiveUp: (id) => gaveUp.push(id),
    });
    ladder.start('t');
    await clock.advance(10);
    expect(ladder.isActive('t')).toBe(true);
    ladder.cancel('t');
    finish(false);
    await clock.advance(1000);
    expect(ladder.isActive('t')).toBe(false);
    expect(clock.pendingCount).toBe(0);
    expect(gaveUp).toEqual([]);
  });

  it('a restart while an attempt runs is not disturbed by that attempt', async () => {
    const finishers: ((ok: boolean) => void)[] = [];
    const clock = new FakeClock();
    const attempts: number[] = [];
    const ladder = new ReconnectLadder({
      timers: clock,
      delays: [10, 20],
      attempt: (_id, n) => {
        attempts.push(n);
        return new Promise<boolean>((resolve) => finishers.push(resolve));
      },
      onGiveUp: () => undefined,
    });
    ladder.start('t');
    await clock.advance(10);
    ladder.start('t'); // e.g. the network came back
    finishers[0]?.(false); // the old attempt fails late
    await clock.advance(0);
    // Only the restarted ladder's timer is waiting, for attempt 1 again.
    expect(clock.pendingDelays()).toEqual([10]);
    expect(ladder.attemptOf('t')).toBe(1);
    await clock.advance(10);
    expect(attempts).toEqual([1, 1]);
  });

  it('tabs climb their ladders independently', async () => {
    const { clock, log, ladder } = ladderWith({ a: [false, true], b: [true] });
    ladder.start('a');
    await clock.advance(1000);
    ladder.start('b');
    await clock.advance(20_000);
    expect(log).toEqual(['3000ms a#1', '4000ms b#1', '9000ms a#2']);
  });

  it('online resume restarts only idle tabs that want their connection back', async () => {
    const { clock, log, ladder } = ladderWith({ busy: [true], gone: [true] });
    ladder.start('busy');
    await clock.advance(1000);
    const form = { id: 1 };
    const started = ladder.resumeOnline([
      { tabId: 'busy', status: 'reconnecting', reconnectFormData: form },
      { tabId: 'gone', status: 'disconnected', reconnectFormData: form },
      { tabId: 'live', status: 'connected', reconnectFormData: form },
      { tabId: 'dialling', status: 'connecting', reconnectFormData: form },
      { tabId: 'closed', status: 'disconnected' },
    ]);
    expect(started).toEqual(['gone']);
    await clock.advance(10_000);
    // "busy" kept its original schedule; "gone" started over at attempt 1.
    expect(log).toEqual(['3000ms busy#1', '4000ms gone#1']);
  });

  it('after giving up, an online event starts the ladder again at attempt 1', async () => {
    const { clock, log, ladder } = ladderWith({ t: [false, false, false, false, false, true] });
    ladder.start('t');
    await clock.advance(100_000);
    expect(log.at(-1)).toBe('93000ms t gave up');
    expect(ladder.resumeOnline([{ tabId: 't', status: 'disconnected', reconnectFormData: {} }])).toEqual(['t']);
    await clock.advance(3000);
    expect(log.at(-1)).toBe('103000ms t#1');
  });
});

import { describe, expect, it } from 'vitest';
import { FakeClock } from './fakeClock';
import { InitialCwdSender } from './initialCwd';

describe('InitialCwdSender', () => {
  type Step = ['remember', string, string | undefined] | ['output', string] | ['forget', string] | ['wait', number];
  it.each<[string, Step[], string[]]>([
    ['sends the cd 150 ms after the first output', [['remember', 's', '/srv/app'], ['output', 's'], ['wait', 150]], ["150 s  cd '/srv/app'\r"]],
    ['nothing before 150 ms', [['remember', 's', '/srv'], ['output', 's'], ['wait', 149], ['forget', 's']], []],
    ['only once, however much output follows', [['remember', 's', '/srv'], ['output', 's'], ['output', 's'], ['wait', 100], ['output', 's'], ['wait', 500]], ["150 s  cd '/srv'\r"]],
    ['nothing without output', [['remember', 's', '/srv'], ['wait', 1000]], []],
    ['relative directories are not used', [['remember', 's', 'srv'], ['output', 's'], ['wait', 1000]], []],
    ['no directory, nothing', [['remember', 's', undefined], ['output', 's'], ['wait', 1000]], []],
    ['a session that ends before the delay gets nothing', [['remember', 's', '/srv'], ['output', 's'], ['forget', 's'], ['wait', 1000]], []],
    ['another session’s output does not trigger it', [['remember', 's', '/srv'], ['output', 't'], ['wait', 1000]], []],
  ])('%s', async (_name, steps, expected) => {
    const clock = new FakeClock();
    const sent: string[] = [];
    const cwd = new InitialCwdSender((id, text) => void sent.push(`${clock.now} ${id} ${text}`), clock);
    for (const step of steps) {
      if (step[0] === 'remember') cwd.remember(step[1], step[2]);
      else if (step[0] === 'output') cwd.output(step[1]);
      else if (step[0] === 'forget') cwd.forget(step[1]);
      else await clock.advance(step[1]);
    }
    expect(sent).toEqual(expected);
    expect(clock.pendingCount).toBe(0);
  });

  it('a failing write is swallowed', async () => {
    const clock = new FakeClock();
    const cwd = new InitialCwdSender(async () => Promise.reject(new Error('SSH_000: session not found')), clock);
    cwd.remember('s', '/srv');
    cwd.output('s');
    await expect(clock.advance(150)).resolves.toBeUndefined();
  });
});

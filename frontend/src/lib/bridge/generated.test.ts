import { afterEach, describe, expect, it } from 'vitest';
import { App } from './generated';
import { setBridge } from './runtime';

function answering(reply: unknown) {
  const calls: Array<[string, readonly unknown[]]> = [];
  setBridge({
    call: <T,>(op: string, args: readonly unknown[] = []) => {
      calls.push([op, args]);
      return Promise.resolve(reply as T);
    },
    on: () => () => undefined,
    onStream: () => () => undefined,
    offAll: () => undefined,
    ack: () => undefined,
    close: () => undefined,
  });
  return calls;
}

afterEach(() => setBridge(null));

// The wrappers generated from the backend's own operation list.
describe('generated App', () => {
  it('calls the operation by its full name with positional arguments', async () => {
    const calls = answering(undefined);
    await App.SaveHostSftpPrefs(7, ['/srv', '/var/log'], true);
    expect(calls).toEqual([['App.SaveHostSftpPrefs', [7, ['/srv', '/var/log'], true]]]);
  });

  it.each([
    ['GetHosts', () => App.GetHosts(), null, []],
    ['GetSSHKeys', () => App.GetSSHKeys(), undefined, []],
    ['GetHost', () => App.GetHost(1), undefined, null],
    ['GetVersion', () => App.GetVersion(), '1.92.83', '1.92.83'],
  ] as const)('%s normalises %j', async (_name, run, reply, expected) => {
    answering(reply);
    await expect(run()).resolves.toStrictEqual(expected);
  });
});

import { describe, expect, it } from 'vitest';
import { FakeClock } from '../connection/fakeClock';
import { InputGate } from './inputGate';
import { PanePathPoller } from './panePath';
import { deferred } from '../../test-utils/deferred';


const flush = () => new Promise<void>((r) => setTimeout(r, 0));

describe('keys after a paste into a protected shell', () => {
  function setup() {
    const sent: string[] = [];
    const pastes: Array<ReturnType<typeof deferred<void>>> = [];
    const gate = new InputGate({
      write: (text) => void sent.push(`keys ${text}`),
      paste: (text) => {
        sent.push(`paste ${text}`);
        const d = deferred<void>();
        pastes.push(d);
        return d.promise;
      },
    });
    return { gate, sent, pastes };
  }

  it('go straight through while no paste is out', () => {
    const h = setup();
    h.gate.keys('ls');
    h.gate.keys('\r');
    expect(h.sent).toEqual(['keys ls', 'keys \r']);
  });

  it.each<[string, 'resolve' | 'reject']>([
    ['delivered', 'resolve'],
    ['failed', 'reject'],
  ])('wait until the paste is %s, then follow in order', async (_name, outcome) => {
    const h = setup();
    h.gate.keys('a');
    h.gate.paste('pasted');
    h.gate.keys('b');
    h.gate.keys('\r');
    expect(h.sent).toEqual(['keys a', 'paste pasted']);
    expect(h.gate.busy).toBe(true);
    if (outcome === 'resolve') h.pastes[0]?.resolve();
    else h.pastes[0]?.reject(new Error('SSH_000: gone'));
    await flush();
    expect(h.sent).toEqual(['keys a', 'paste pasted', 'keys b', 'keys \r']);
    expect(h.gate.busy).toBe(false);
  });

  it('a second paste waits for the first, and keys after it wait for the second', async () => {
    const h = setup();
    h.gate.paste('one');
    h.gate.keys('x');
    h.gate.paste('two');
    h.gate.keys('y');
    h.pastes[0]?.resolve();
    await flush();
    expect(h.sent).toEqual(['paste one', 'keys x', 'paste two']);
    h.pastes[1]?.resolve();
    await flush();
    expect(h.sent).toEqual(['paste one', 'keys x', 'paste two', 'keys y']);
  });

  it('a paste that throws at once does not wedge the keys', async () => {
    const sent: string[] = [];
    const gate = new InputGate({
      write: (text) => void sent.push(text),
      paste: () => {
        throw new Error('no session');
      },
    });
    gate.paste('p');
    gate.keys('k');
    await flush();
    expect(sent).toEqual(['k']);
  });
});

describe('a protected shell asks tmux for its directory', () => {
  function setup(answers: Array<string | Error> = []) {
    const clock = new FakeClock();
    const queries: Array<ReturnType<typeof deferred<string>>> = [];
    const stored: string[] = [];
    let cwd: string | undefined = '/home/u';
    let session = true;
    const poller = new PanePathPoller({
      timers: clock,
      query: () => {
        if (!session) return null;
        const d = deferred<string>();
        queries.push(d);
        const next = answers.shift();
        if (next instanceof Error) d.reject(next);
        else if (next !== undefined) d.resolve(next);
        return d.promise;
      },
      current: () => cwd,
      store: (p) => {
        stored.push(p);
        cwd = p;
      },
    });
    return { clock, poller, queries, stored, noSession: () => (session = false) };
  }

  it.each<[string, (h: ReturnType<typeof setup>) => void, number, number]>([
    // name, what happens, when the query goes out, how long nothing happens before
    ['800 ms after connecting', (h) => h.poller.connected(), 800, 799],
    ['500 ms after a line is entered', (h) => h.poller.input('cd /tmp\r'), 500, 499],
  ])('%s', async (_name, act, due, quiet) => {
    const h = setup(['/tmp']);
    act(h);
    await h.clock.advance(quiet - h.clock.now);
    expect(h.queries).toHaveLength(0);
    await h.clock.advance(due - h.clock.now);
    expect(h.queries).toHaveLength(1);
    expect(h.stored).toEqual(['/tmp']);
  });

  it('a later line restarts the wait', async () => {
    const h = setup(['/tmp']);
    h.poller.input('\r');
    await h.clock.advance(300);
    h.poller.input('\r');
    await h.clock.advance(499);
    expect(h.queries).toHaveLength(0);
    await h.clock.advance(1);
    expect(h.queries).toHaveLength(1);
  });

  it('keys without a carriage return ask nothing', async () => {
    const h = setup();
    h.poller.input('ls -l');
    await h.clock.advance(5000);
    expect(h.queries).toHaveLength(0);
  });

  it.each<[string, string | Error, string[]]>([
    ['a new directory is stored', '/srv', ['/srv']],
    ['the same directory is not stored again', '/home/u', []],
    ['an empty answer (session gone) keeps the old one', '', []],
    ['a failed query keeps the old one', new Error('SSH_000: closed'), []],
  ])('%s', async (_name, answer, stored) => {
    const h = setup([answer]);
    h.poller.connected();
    await h.clock.advance(800);
    await flush();
    expect(h.stored).toEqual(stored);
  });

  it('drops a query due while one is still out', async () => {
    const h = setup();
    h.poller.connected();
    await h.clock.advance(800);
    h.poller.input('\r');
    await h.clock.advance(500);
    expect(h.queries).toHaveLength(1);
    h.queries[0]?.resolve('/a');
    await flush();
    h.poller.input('\r');
    await h.clock.advance(500);
    expect(h.queries).toHaveLength(2);
  });

  it('asks nothing without a session, and nothing once disposed', async () => {
    const h = setup();
    h.noSession();
    h.poller.connected();
    await h.clock.advance(800);
    h.poller.dispose();
    h.poller.input('\r');
    await h.clock.advance(1000);
    expect(h.queries).toHaveLength(0);
    expect(h.clock.pendingCount).toBe(0);
  });
});

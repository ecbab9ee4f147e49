// @vitest-environment jsdom
// The fixture goes first: it prepares jsdom for the emulator.
import { bareTerminal, parsed } from './fixtures/xtermInJsdom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { OscHooks } from './oscHooks';
import { createIntegrationTracker } from './shellIntegrationLevel';

/** Hooks on a fresh emulator; every report lands in `log` as one line. */
function setup() {
  const log: string[] = [];
  const hooks = new OscHooks(
    {
      title: (title) => log.push(`title ${title}`),
      cwd: (path) => log.push(`cwd ${path}`),
      notify: (body, title) => log.push(`notify ${title}: ${body}`),
      progress: (state) => log.push(`progress ${state.state} ${state.value}`),
    },
    createIntegrationTracker((level) => log.push(`level ${level}`)),
  );
  const term = bareTerminal();
  hooks.attach(term);
  return { log, hooks, term };
}

afterEach(() => vi.restoreAllMocks());

describe('OscHooks', () => {
  it.each<[string, string, string[]]>([
    ['a directory', '\x1b]7;file://box/srv/My%20App\x07', ['cwd /srv/My App', 'level cwd']],
    ['a directory that is no absolute path', '\x1b]7;file:srv\x07', []],
    ['a notification', '\x1b]9;Build done\x07', ['notify null: Build done']],
    ['progress, left to the progress addon', '\x1b]9;4;1;50\x07', ['progress 1 50']],
    ['a notification with a title', '\x1b]777;notify;CI;green\x07', ['notify CI: green']],
    ['another OSC 777 command', '\x1b]777;precmd\x07', []],
    ['a title', '\x1b]2; me@box \x07', ['title me@box']],
  ])('%s', async (_, data, expected) => {
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    const { log, term } = setup();
    await parsed(term, data);
    expect(log).toEqual(expected);
  });

  it('a directory that does not parse keeps the last one', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    const { log, hooks, term } = setup();
    expect(hooks.cwd).toBeNull();
    await parsed(term, '\x1b]7;file://box/home/me\x07\x1b]7;relative/dir\x07\x1b]7;\x07');
    expect(hooks.cwd).toBe('/home/me');
    await parsed(term, '\x1b]7;/tmp\x07');
    expect(hooks.cwd).toBe('/tmp');
    expect(log).toEqual(['cwd /home/me', 'level cwd', 'cwd /tmp']);
  });

  it('reports nothing once disposed', async () => {
    const { log, hooks, term } = setup();
    hooks.dispose();
    await parsed(term, '\x1b]7;/tmp\x07\x1b]9;hi\x07\x1b]9;4;1;5\x07\x1b]777;notify;a;b\x07\x1b]2;t\x07');
    expect(log).toEqual([]);
  });
});

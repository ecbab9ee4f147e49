// @vitest-environment jsdom
// The fixture goes first: it prepares jsdom for the emulator.
import { bareTerminal, openTerminal, parsed } from './fixtures/xtermInJsdom';
import { Terminal, type IDecoration, type ITerminalInitOnlyOptions, type ITerminalOptions } from '@xterm/xterm';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { attachOscShellMarkers, CommandZones, parseExitCode, stripPromptPrefix, type ShellZone } from './oscShellMarkers';
import { OSC133_COLORS } from './terminalDefaults';

const osc = (payload: string) => `\x1b]133;${payload}\x07`;
const A = osc('A');
const B = osc('B');
const C = osc('C');
const D = (code?: string) => osc(code === undefined ? 'D' : `D;${code}`);

/** What the shell snippet writes for one command typed at a "me@box:~$ " prompt. */
const cycle = (command: string, output: string, code: string) =>
  `${D(code)}${A}me@box:~$ ${B}${command}\r\n${C}${output}`;

const terminals: Terminal[] = [];
function setup(options: ITerminalOptions & ITerminalInitOnlyOptions = {}, cwd: () => string | null = () => null) {
  const term = new Terminal({ allowProposedApi: true, ...options });
  terminals.push(term);
  const changes: string[] = [];
  const tracker = attachOscShellMarkers(term, {
    cwd,
    onChange: () => changes.push(tracker.zones().map((z) => `${z.id}:${z.state}`).join(' ')),
  });
  return { term, tracker, changes };
}

function summary(zones: readonly ShellZone[]) {
  return zones.map((z) => ({ id: z.id, state: z.state, exitCode: z.exitCode, command: z.command }));
}

const row = (term: Terminal, line: number) => term.buffer.active.getLine(line)?.translateToString(true);

afterEach(() => {
  for (const term of terminals.splice(0)) term.dispose();
  document.body.innerHTML = '';
});

describe('attachOscShellMarkers', () => {
  it.each<[string, string, ReturnType<typeof summary>]>([
    ['a command that succeeds', `${cycle('ls -la', 'a b\r\n', '')}${D('0')}`, [{ id: 1, state: 'ok', exitCode: 0, command: 'ls -la' }]],
    ['a command that fails', `${cycle('false', '', '')}${D('1')}`, [{ id: 1, state: 'err', exitCode: 1, command: 'false' }]],
    ['a finish without exit code fails', `${cycle('make', '', '')}${D()}`, [{ id: 1, state: 'err', exitCode: undefined, command: 'make' }]],
    ['a finish with a code that is no number fails', `${cycle('make', '', '')}${D('boom')}`, [{ id: 1, state: 'err', exitCode: undefined, command: 'make' }]],
    ['a command still running', cycle('sleep 9', '', ''), [{ id: 1, state: 'running', exitCode: undefined, command: 'sleep 9' }]],
    [
      'an output start without a finish closes the zone before it as ok',
      `${A}$ ${B}one\r\n${C}${A}$ ${B}two\r\n${C}`,
      [
        { id: 1, state: 'ok', exitCode: undefined, command: 'one' },
        { id: 2, state: 'running', exitCode: undefined, command: 'two' },
      ],
    ],
    ['a finish without an open zone is ignored', `${D('0')}${D('3')}`, []],
    ['a finish closes its zone once', `${cycle('x', '', '')}${D('0')}${D('1')}`, [{ id: 1, state: 'ok', exitCode: 0, command: 'x' }]],
    ['without input start the prompt row loses its prompt', `${A}user@host ~ % git status\r\n${C}`, [{ id: 1, state: 'running', exitCode: undefined, command: 'git status' }]],
    ['without prompt start the row above the output is read', `root@box:/# apt update\r\n${C}`, [{ id: 1, state: 'running', exitCode: undefined, command: 'apt update' }]],
    ['output on the first row has no command', C, [{ id: 1, state: 'running', exitCode: undefined, command: '' }]],
    [
      'a prompt of two rows: the command is read on the input row',
      `${A}me@box ~/src (main)\r\n$ ${B}make test\r\n${C}`,
      [{ id: 1, state: 'running', exitCode: undefined, command: 'make test' }],
    ],
    ['other kinds and extra fields change nothing', `${osc('P;k=v')}${osc('E;ls')}${cycle('ls', '', '')}${osc('D;0;aid=7')}`, [{ id: 1, state: 'ok', exitCode: 0, command: 'ls' }]],
  ])('%s', async (_, data, expected) => {
    const { term, tracker } = setup();
    await parsed(term, data);
    expect(summary(tracker.zones())).toEqual(expected);
  });

  it('reads a command that wrapped past the row end whole', async () => {
    const { term, tracker } = setup({ cols: 20, rows: 10 });
    const command = 'rsync -a build/ host:/srv/app/releases/';
    await parsed(term, `${A}me@box:~$ ${B}${command}\r\n${C}`);
    expect(tracker.zones()[0]?.command).toBe(command);
  });

  it('notes the directory of its time, the output line and the prompt row', async () => {
    let dir: string | null = '/srv';
    const { term, tracker } = setup({}, () => dir);
    await parsed(term, `${cycle('ls', 'first\r\n', '')}${D('0')}`);
    dir = '/tmp';
    await parsed(term, `${cycle('pwd', '/tmp\r\n', '0')}`);
    const [one, two] = tracker.zones();
    expect([one?.cwd, two?.cwd]).toEqual(['/srv', '/tmp']);
    expect(row(term, one!.marker.line)).toBe('me@box:~$ ls');
    expect(row(term, one!.outputLine)).toBe('first');
    expect(row(term, two!.outputLine)).toBe('/tmp');
  });

  it('runs the change callback after every change, with the change in place', async () => {
    const { term, changes } = setup();
    await parsed(term, `${A}$ ${B}one\r\n`);
    expect(changes).toEqual([]);
    await parsed(term, `${C}${A}$ ${B}two\r\n${C}${D('2')}`);
    expect(changes).toEqual(['1:running', '1:ok 2:running', '1:ok 2:err']);
  });

  it('consumes every OSC 133 sequence', async () => {
    const term = bareTerminal();
    terminals.push(term);
    const earlier = vi.fn(() => true);
    term.parser.registerOscHandler(133, earlier);
    attachOscShellMarkers(term, { cwd: () => null });
    await parsed(term, `${cycle('ls', '', '0')}${D('0')}${osc('Z')}${osc('')}`);
    expect(earlier).not.toHaveBeenCalled();
  });

  it('keeps the output line in step when the scrollback is trimmed', async () => {
    const { term, tracker } = setup({ cols: 40, rows: 5, scrollback: 5 });
    await parsed(term, 'filler\r\n'.repeat(12));
    await parsed(term, `${cycle('ls', 'out\r\n', '')}${D('0')}`);
    await parsed(term, 'more\r\n'.repeat(3));
    const zone = tracker.zones()[0]!;
    expect(row(term, zone.marker.line)).toBe('me@box:~$ ls');
    expect(row(term, zone.outputLine)).toBe('out');
  });

  it('forgets a zone whose prompt row left the scrollback', async () => {
    const { term, tracker, changes } = setup({ cols: 40, rows: 5, scrollback: 5 });
    await parsed(term, `${cycle('old', '', '')}${D('0')}${cycle('new', '', '')}${D('0')}`);
    await parsed(term, 'line\r\n'.repeat(8));
    expect(summary(tracker.zones()).map((z) => z.command)).toEqual(['new']);
    expect(changes.at(-1)).toBe('2:ok');
    // The finish of a forgotten open zone goes nowhere.
    await parsed(term, `${cycle('gone', '', '')}${'line\r\n'.repeat(12)}${D('1')}`);
    expect(tracker.zones()).toEqual([]);
  });

  it('dispose unregisters, disposes the markers and empties the list', async () => {
    const { term, tracker, changes } = setup();
    await parsed(term, `${cycle('ls', '', '')}${D('0')}${A}$ `);
    const zone = tracker.zones()[0]!;
    const seen = changes.length;
    tracker.dispose();
    expect(zone.marker.isDisposed).toBe(true);
    expect(tracker.zones()).toEqual([]);
    await parsed(term, cycle('again', '', '0'));
    expect(tracker.zones()).toEqual([]);
    expect(changes).toHaveLength(seen);
  });

  it('marks zones in the emulator only when asked, in the colour of their state', async () => {
    const { term } = openTerminal();
    terminals.push(term);
    const register = vi.spyOn(term, 'registerDecoration');
    const plain = attachOscShellMarkers(term, { cwd: () => null });
    await parsed(term, cycle('ls', '', '0'));
    expect(register).not.toHaveBeenCalled();
    plain.dispose();

    const marked = attachOscShellMarkers(term, { cwd: () => null, inlineDecorations: true });
    await parsed(term, cycle('make', '', '0'));
    const decoration = register.mock.results[0]?.value as IDecoration;
    expect(decoration.options.overviewRulerOptions?.color).toBe(OSC133_COLORS.running);
    await parsed(term, D('2'));
    expect(decoration.options.overviewRulerOptions?.color).toBe(OSC133_COLORS.err);
    marked.dispose();
    expect(decoration.isDisposed).toBe(true);
  });
});

describe('stripPromptPrefix', () => {
  it.each<[string, string]>([
    ['me@box:~$ ls -la', 'ls -la'],
    ['root@box:/# apt update', 'apt update'],
    ['host% git status', 'git status'],
    ['PS C:\\work> dir', 'dir'],
    ['(venv) me@box:~/app$   pytest -q  ', 'pytest -q'],
    // The last prompt character counts, also one inside the command.
    ['$ echo hi > out.txt', 'out.txt'],
    ['make', 'make'],
    ['echo $HOME#1', 'echo $HOME#1'],
    ['   ', ''],
  ])('%j → %j', (row, expected) => {
    expect(stripPromptPrefix(row)).toBe(expected);
  });
});

describe('parseExitCode', () => {
  it.each<[string | undefined, number | undefined]>([
    ['0', 0],
    ['130', 130],
    ['-1', -1],
    [' 2 ', 2],
    ['', undefined],
    [undefined, undefined],
    ['0x1', undefined],
    ['1.5', undefined],
  ])('%j → %j', (text, expected) => {
    expect(parseExitCode(text)).toBe(expected);
  });
});

describe('CommandZones', () => {
  it('tells its listeners of zone changes until they leave, and has no zones after dispose', async () => {
    const term = bareTerminal();
    terminals.push(term);
    const zones = new CommandZones(() => '/home/me');
    expect(zones.zones()).toEqual([]);
    zones.attach(term);
    const heard = vi.fn();
    const subscription = zones.onChange(heard);
    await parsed(term, cycle('ls', '', '0'));
    expect(heard).toHaveBeenCalled();
    expect(zones.zones()[0]?.cwd).toBe('/home/me');
    subscription.dispose();
    heard.mockClear();
    await parsed(term, D('0'));
    expect(heard).not.toHaveBeenCalled();
    zones.dispose();
    expect(zones.zones()).toEqual([]);
  });
});

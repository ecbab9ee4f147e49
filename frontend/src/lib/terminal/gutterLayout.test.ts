// @vitest-environment jsdom
// The fixture goes first: it prepares jsdom for the emulator.
import { parsed } from './fixtures/xtermInJsdom';
import { Terminal, type IMarker } from '@xterm/xterm';
import { afterEach, describe, expect, it } from 'vitest';
import { commandAndOutputText, layoutGutterMarkers, zoneMenuPosition, zoneOutput, type GutterViewport } from './gutterLayout';
import { attachOscShellMarkers, type ShellZone, type ZoneState } from './oscShellMarkers';

/** A zone on a buffer line, as the layout sees it. */
function zoneAt(id: number, line: number, state: ZoneState = 'ok', disposed = false): ShellZone {
  const marker = { id, line: disposed ? -1 : line, isDisposed: disposed, dispose() {}, onDispose: () => ({ dispose() {} }) } as IMarker;
  return { id, marker, state, command: '', cwd: null, outputLine: line + 1 };
}

describe('layoutGutterMarkers', () => {
  const view: GutterViewport = { topLine: 100, rows: 10, rowOffset: 4, cellHeight: 17 };

  it.each<[string, ShellZone[], GutterViewport, [number, number, number][]]>([
    [
      'zones on screen, at their rows',
      [zoneAt(1, 100), zoneAt(2, 105, 'err'), zoneAt(3, 109, 'running')],
      view,
      [
        [1, 4, 17],
        [2, 89, 17],
        [3, 157, 17],
      ],
    ],
    ['zones above or below the view are dropped', [zoneAt(1, 99), zoneAt(2, 110), zoneAt(3, 0)], view, []],
    ['a zone whose marker is gone is dropped', [zoneAt(1, 103, 'ok', true)], { ...view, topLine: 0 }, []],
    ['a cell height of zero places nothing', [zoneAt(1, 100)], { ...view, cellHeight: 0 }, []],
    ['fractional cells are rounded', [zoneAt(1, 103)], { ...view, rowOffset: 4.4, cellHeight: 16.8 }, [[1, 55, 17]]],
  ])('%s', (_, zones, viewport, expected) => {
    expect(layoutGutterMarkers(zones, viewport).map((m) => [m.id, m.top, m.height])).toEqual(expected);
  });

  it('carries each zone and its state', () => {
    const zone = zoneAt(7, 101, 'running');
    expect(layoutGutterMarkers([zone], view)).toEqual([{ id: 7, state: 'running', top: 21, height: 17, zone }]);
  });
});

describe('zoneOutput', () => {
  const osc = (payload: string) => `\x1b]133;${payload}\x07`;
  const cycle = (command: string, output: string, code = '0') =>
    `${osc('A')}$ ${osc('B')}${command}\r\n${osc('C')}${output}${osc(`D;${code}`)}`;

  let term: Terminal | null = null;
  afterEach(() => {
    term?.dispose();
    term = null;
  });

  async function session(data: string, cols = 80) {
    term = new Terminal({ allowProposedApi: true, cols, rows: 12 });
    const tracker = attachOscShellMarkers(term, { cwd: () => null });
    await parsed(term, data);
    const zones = tracker.zones();
    return (i: number) => zoneOutput(term!, zones, zones[i]!);
  }

  it('stops at the next zone’s prompt row; the last runs to the end of the buffer', async () => {
    const output = await session(`${cycle('ls', 'a.txt   \r\nb.txt\r\n')}${cycle('cat b.txt', 'one\r\n\r\ntwo\r\n')}${osc('A')}$ `);
    expect(output(0)).toBe('a.txt\nb.txt');
    expect(output(1)).toBe('one\n\ntwo\n$');
  });

  it('is empty for a command that printed nothing, though the next prompt shares its row', async () => {
    const output = await session(`${cycle('true', '')}${cycle('echo hi', 'hi\r\n')}`);
    expect(output(0)).toBe('');
    expect(output(1)).toBe('hi');
  });

  it('joins a line that wrapped, without breaking it', async () => {
    const long = 'x'.repeat(25) + ' y';
    const output = await session(cycle('cat long', `${long}\r\nend\r\n`), 20);
    expect(output(0)).toBe(`${long}\nend`);
  });
});

describe('commandAndOutputText', () => {
  it.each<[string, string, string, string]>([
    ['both', 'ls', 'a\nb\n\n', '$ ls\na\nb\n'],
    ['no command: the output alone, one final line break', '', 'out\n\n', 'out\n'],
    ['no output: the command alone', 'make', '', '$ make\n'],
    ['output of line breaks only counts as empty', 'make', '\n\n', '$ make\n'],
    ['the command is trimmed', '  ls -l  ', 'x', '$ ls -l\nx\n'],
    ['both empty: nothing', '', '', ''],
  ])('%s', (_, command, output, expected) => {
    expect(commandAndOutputText(command, output)).toBe(expected);
  });
});

describe('zoneMenuPosition', () => {
  const window = { width: 1000, height: 700 };
  it.each<[string, { right: number; top: number }, { width: number; height: number }, { x: number; y: number }]>([
    ['right of the chevron, level with it', { right: 20, top: 100 }, window, { x: 26, y: 100 }],
    ['moved left to stay inside the right edge', { right: 900, top: 100 }, window, { x: 774, y: 100 }],
    ['moved up to stay inside the bottom edge', { right: 20, top: 600 }, window, { x: 26, y: 464 }],
    ['never above or left of the margin', { right: 20, top: 0 }, { width: 200, height: 200 }, { x: 6, y: 6 }],
  ])('%s', (_, anchor, view, expected) => {
    expect(zoneMenuPosition(anchor, view)).toEqual(expected);
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { MAX_BATCH_BYTES, createTerminalHandle, type GridSize, type TerminalLike } from './terminalHandle';
import { clearTerminalRegistry, getTerminalHandle, registerTerminalHandle, unregisterTerminalHandle, writeToTab } from './terminalRegistry';

/** An emulator stand-in that, like xterm.js, parses writes later and calls back then. */
class FakeTerminal implements TerminalLike {
  written: (string | Uint8Array)[] = [];
  pending: (() => void)[] = [];
  lines: string[] = [];
  size: GridSize = { cols: 80, rows: 24 };
  focused = 0;
  cleared = 0;
  write(data: string | Uint8Array, callback?: () => void) {
    this.written.push(data);
    if (callback) this.pending.push(callback);
  }
  writeln(data: string) {
    this.lines.push(data);
  }
  clear() {
    this.cleared++;
  }
  focus() {
    this.focused++;
  }
  resize(cols: number, rows: number) {
    this.size = { cols, rows };
  }
  parse() {
    for (const cb of this.pending.splice(0)) cb();
  }
}

function setup(term: FakeTerminal | null = new FakeTerminal()) {
  const state = { term, inverted: [] as boolean[], fitted: 0 };
  const handle = createTerminalHandle('tab-1', {
    terminal: () => state.term,
    fit: () => {
      state.fitted++;
      return { cols: 100, rows: 30 };
    },
    serialize: () => 'buffer',
    setInverted: (on) => state.inverted.push(on),
  });
  return { handle, state };
}

describe('terminal handle', () => {
  it('acknowledges written bytes only once the emulator has parsed them', () => {
    const { handle, state } = setup();
    const ack = vi.fn();
    handle.write(new Uint8Array([0x68, 0x69, 0xe2, 0x82, 0xac]), ack);
    expect(ack).not.toHaveBeenCalled();
    state.term?.parse();
    expect(ack).toHaveBeenCalledWith(5);
  });

  it('counts text in UTF-8 bytes for the acknowledgement', () => {
    const { handle, state } = setup();
    const ack = vi.fn();
    handle.write('€uro', ack);
    state.term?.parse();
    expect(ack).toHaveBeenCalledWith(6);
  });

  it('passes output bytes through unchanged', () => {
    const { handle, state } = setup();
    const chunk = new Uint8Array([0x1b, 0x5b, 0x3f, 0x35, 0x68]); // ESC [ ? 5 h from the remote
    handle.write(chunk);
    expect(state.term?.written).toEqual([chunk]);
    expect(state.inverted).toEqual([]);
  });

  it('takes DECSCNM out of the program’s own text and switches the inversion', () => {
    const { handle, state } = setup();
    handle.write('\x1b[?5hSession closed\r\n');
    handle.writeln('\x1b[?5lback');
    expect(state.term?.written).toEqual(['Session closed\r\n']);
    expect(state.term?.lines).toEqual(['back']);
    expect(state.inverted).toEqual([true, false]);
  });

  it('drops writes without an emulator but still acknowledges them', () => {
    const { handle } = setup(null);
    const ack = vi.fn();
    handle.write(new Uint8Array(7), ack);
    expect(ack).toHaveBeenCalledWith(7);
    expect(handle.fit()).toBeUndefined();
    expect(handle.serialize()).toBe('');
    expect(handle.getTerminal()).toBeNull();
    expect(() => {
      handle.clear();
      handle.focus();
      handle.resize(10, 10);
      handle.writeln('x');
    }).not.toThrow();
  });

  describe('output that arrives while the emulator is parsing', () => {
    const bytes = (...values: number[]) => new Uint8Array(values);

    it('goes in as one write, in order, and each chunk is acknowledged once that write is parsed', () => {
      const { handle, state } = setup();
      const acks: number[] = [];
      handle.write(bytes(1), (n) => acks.push(n));
      handle.write(bytes(2, 3), (n) => acks.push(n));
      handle.write(bytes(4, 5, 6), (n) => acks.push(n));
      expect(state.term?.written).toEqual([bytes(1)]);
      state.term?.parse();
      expect(acks).toEqual([1]);
      expect(state.term?.written).toEqual([bytes(1), bytes(2, 3, 4, 5, 6)]);
      state.term?.parse();
      expect(acks).toEqual([1, 2, 3]);
      handle.write(bytes(7), (n) => acks.push(n));
      expect(state.term?.written.at(-1)).toEqual(bytes(7)); // nothing in flight: written at once
    });

    it('acknowledges a run of chunks with the same acknowledgement in one call', () => {
      const { handle, state } = setup();
      const stream: number[] = [];
      const other: number[] = [];
      const ack = (n: number) => void stream.push(n);
      handle.write(bytes(1), ack);
      handle.write(bytes(2, 3), ack);
      handle.write(bytes(4, 5, 6), ack);
      handle.write(bytes(7), (n) => other.push(n));
      handle.write(bytes(8, 9), ack);
      state.term?.parse();
      expect(stream).toEqual([1]);
      state.term?.parse();
      expect(stream).toEqual([1, 5, 2]);
      expect(other).toEqual([1]);
      const old = state.term;
      handle.write(bytes(10), ack);
      handle.write(bytes(11, 12), ack);
      state.term = null; // gone: what it held, then everything that waited
      handle.write(bytes(13), ack);
      old?.parse();
      expect(stream).toEqual([1, 5, 2, 1, 3]);
    });

    it('keeps text in its place between byte chunks', () => {
      const { handle, state } = setup();
      handle.write(bytes(1));
      handle.write(bytes(2));
      handle.write('[notice]');
      handle.write(bytes(3));
      for (let i = 0; i < 4; i++) state.term?.parse();
      expect(state.term?.written).toEqual([bytes(1), bytes(2), '[notice]', bytes(3)]);
    });

    it('merges no more than MAX_BATCH_BYTES at a time', () => {
      const { handle, state } = setup();
      const half = MAX_BATCH_BYTES / 2;
      handle.write(bytes(0));
      for (let i = 0; i < 3; i++) handle.write(new Uint8Array(half));
      state.term?.parse();
      state.term?.parse();
      expect(state.term?.written.map((w) => (w as Uint8Array).byteLength)).toEqual([1, 2 * half, half]);
    });

    it('is acknowledged when the emulator goes, and a new emulator gets what comes after', () => {
      const { handle, state } = setup();
      const acks: number[] = [];
      handle.write(bytes(1), (n) => acks.push(n));
      handle.write(bytes(2, 3), (n) => acks.push(n));
      const old = state.term;
      state.term = null; // gone without parsing what it held
      handle.write(bytes(4, 4, 4), (n) => acks.push(n));
      expect(acks).toEqual([1, 2, 3]);
      state.term = new FakeTerminal();
      handle.write(bytes(5, 5, 5, 5), (n) => acks.push(n));
      expect(state.term.written).toEqual([bytes(5, 5, 5, 5)]);
      old?.parse(); // a late callback of the old emulator counts nothing twice
      state.term.parse();
      expect(acks).toEqual([1, 2, 3, 4]);
    });
  });

  it.each<[number, number, GridSize]>([
    [120, 40, { cols: 120, rows: 40 }],
    [120.7, 40.2, { cols: 120, rows: 40 }],
    [0, 40, { cols: 80, rows: 24 }],
    [120, -1, { cols: 80, rows: 24 }],
    [Number.NaN, 40, { cols: 80, rows: 24 }],
  ])('resize(%s, %s) leaves the grid at %j', (cols, rows, expected) => {
    const { handle, state } = setup();
    handle.resize(cols, rows);
    expect(state.term?.size).toEqual(expected);
  });

  it('fits, serializes and keeps its session id', () => {
    const { handle, state } = setup();
    expect(handle.fit()).toEqual({ cols: 100, rows: 30 });
    expect(state.fitted).toBe(1);
    expect(handle.serialize()).toBe('buffer');
    expect(handle.sessionId).toBe('tab-1');
  });
});

describe('terminal registry', () => {
  afterEach(() => clearTerminalRegistry());

  it('routes output to the tab’s handle', () => {
    const { handle, state } = setup();
    registerTerminalHandle('tab-1', handle);
    const ack = vi.fn();
    expect(writeToTab('tab-1', new Uint8Array([1, 2, 3]), ack)).toBe(true);
    state.term?.parse();
    expect(ack).toHaveBeenCalledWith(3);
    expect(state.term?.written).toHaveLength(1);
  });

  it('drops output for a tab without a handle and acknowledges it', () => {
    const ack = vi.fn();
    expect(writeToTab('nobody', 'héllo', ack)).toBe(false);
    expect(ack).toHaveBeenCalledWith(6);
  });

  it('an old handle’s unregister does not remove its replacement', () => {
    const first = setup().handle;
    const second = setup().handle;
    const dropFirst = registerTerminalHandle('tab-1', first);
    registerTerminalHandle('tab-1', second);
    dropFirst();
    expect(getTerminalHandle('tab-1')).toBe(second);
    unregisterTerminalHandle('tab-1');
    expect(getTerminalHandle('tab-1')).toBeUndefined();
  });
});

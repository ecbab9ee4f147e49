// @vitest-environment jsdom
// The fixture goes first: it prepares jsdom for the emulator.
import { bareTerminal, parsed } from './fixtures/xtermInJsdom';
import { describe, expect, it } from 'vitest';
import { KittyKeyboard } from './kittyKeyboard';

const shiftEnter = { key: 'Enter', shiftKey: true, ctrlKey: false, altKey: false, metaKey: false };

function setup(enabled = true) {
  const state = { enabled };
  const replies: string[] = [];
  const kitty = new KittyKeyboard({ enabled: () => state.enabled, reply: (data) => replies.push(data) });
  const term = bareTerminal();
  kitty.attach(term);
  return { state, replies, kitty, term };
}

describe('KittyKeyboard', () => {
  it.each<[string, string, number]>([
    ['push', '\x1b[>1u', 1],
    ['push without flags', '\x1b[>1u\x1b[>u', 0],
    ['pop without a count pops one', '\x1b[>1u\x1b[>3u\x1b[<u', 1],
    ['pop two', '\x1b[>1u\x1b[>3u\x1b[<2u', 0],
    ['set without a mode replaces', '\x1b[>1u\x1b[=4u', 4],
    ['set mode 2 adds', '\x1b[=4u\x1b[=1;2u', 5],
    ['set mode 3 removes', '\x1b[=5u\x1b[=4;3u', 1],
  ])('%s', async (_, data, flags) => {
    const { replies, kitty, term } = setup();
    await parsed(term, `${data}\x1b[?u`);
    expect(kitty.flags).toBe(flags);
    expect(replies).toEqual([`\x1b[?${flags}u`]);
  });

  it('is not offered while extended keys are off, and follows the setting as it changes', async () => {
    const { state, replies, kitty, term } = setup(false);
    await parsed(term, '\x1b[>1u\x1b[?u');
    expect([kitty.flags, replies]).toEqual([0, []]);

    state.enabled = true;
    await parsed(term, '\x1b[>1u\x1b[?u');
    expect(replies).toEqual(['\x1b[?1u']);
    expect(kitty.keySequence(shiftEnter)).toBe('\x1b[13;2u');

    state.enabled = false;
    expect(kitty.keySequence(shiftEnter)).toBeNull();
  });

  it('leaves CSI u without a prefix to the emulator', async () => {
    const { kitty, term } = setup();
    await parsed(term, '\x1b[>1u\x1b[3;5H\x1b[s\x1b[H\x1b[u');
    expect(kitty.flags).toBe(1);
    expect([term.buffer.active.cursorX, term.buffer.active.cursorY]).toEqual([4, 2]);
  });

  it('reacts to nothing once disposed', async () => {
    const { replies, kitty, term } = setup();
    kitty.dispose();
    await parsed(term, '\x1b[>1u\x1b[?u');
    expect([kitty.flags, replies]).toEqual([0, []]);
  });
});

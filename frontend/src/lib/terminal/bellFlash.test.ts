// @vitest-environment jsdom
// The fixture goes first: it prepares jsdom for the emulator.
import { bareTerminal, parsed } from './fixtures/xtermInJsdom';
import { describe, expect, it } from 'vitest';
import { BellFlash } from './bellFlash';
import { ManualTimers } from './fixtures/manualTimers';

function setup() {
  const shown: boolean[] = [];
  const timers = new ManualTimers();
  const bell = new BellFlash((on) => shown.push(on), 120, timers);
  const term = bareTerminal();
  bell.attach(term);
  return { shown, timers, bell, term };
}

describe('BellFlash', () => {
  it('bells that ring while the view flashes are one flash', async () => {
    const { shown, timers, term } = setup();
    await parsed(term, '\x07\x07');
    await parsed(term, '\x07');
    expect([shown, timers.waiting]).toEqual([[true], [120]]);
    timers.runAll();
    await parsed(term, '\x07');
    expect(shown).toEqual([true, false, true]);
  });

  it('once disposed, neither a flash under way nor a new bell calls back', async () => {
    const { shown, timers, bell, term } = setup();
    await parsed(term, '\x07');
    bell.dispose();
    expect(timers.waiting).toEqual([]);
    await parsed(term, '\x07');
    expect(shown).toEqual([true]);
  });
});

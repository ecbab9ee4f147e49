// @vitest-environment jsdom
// The fixture goes first: it prepares jsdom for the emulator.
import { openTerminal } from './fixtures/xtermInJsdom';
import { afterEach, describe, expect, it } from 'vitest';
import { FocusTracker } from './focusTracker';

afterEach(() => {
  document.body.innerHTML = '';
});

describe('FocusTracker', () => {
  it('reports the input gaining and losing focus until disposed', () => {
    const seen: boolean[] = [];
    const tracker = new FocusTracker((on) => seen.push(on));
    const { term } = openTerminal();
    tracker.attach(term);
    term.focus();
    term.blur();
    tracker.dispose();
    term.focus();
    term.blur();
    expect(seen).toEqual([true, false]);
    term.dispose();
  });
});

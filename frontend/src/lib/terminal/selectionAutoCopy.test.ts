// @vitest-environment jsdom
// The fixture goes first: it prepares jsdom for the emulator.
import { openTerminal, parsed } from './fixtures/xtermInJsdom';
import { afterEach, describe, expect, it } from 'vitest';
import { ManualTimers } from './fixtures/manualTimers';
import { SelectionAutoCopy } from './selectionAutoCopy';

/** Lets the copy's promise settle. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function setup(opts: { enabled?: boolean; copies?: boolean | ((text: string) => boolean) } = {}) {
  const copied: string[] = [];
  const badges: number[] = [];
  const timers = new ManualTimers();
  const feature = new SelectionAutoCopy({
    enabled: () => opts.enabled ?? true,
    copy: (text) => {
      copied.push(text);
      const copies = opts.copies ?? true;
      return Promise.resolve(typeof copies === 'function' ? copies(text) : copies);
    },
    confirm: (n) => badges.push(n),
    confirmMs: 250,
    timers,
  });
  const { term } = openTerminal();
  await parsed(term, 'abc déf');
  feature.attach(term);
  return { copied, badges, timers, feature, term };
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('SelectionAutoCopy', () => {
  it.each<[string, { enabled?: boolean; copies?: boolean }, string[], number[]]>([
    ['copies the selection, then shows the badge', {}, ['déf'], [3]],
    ['a copy that failed gets no badge', { copies: false }, ['déf'], []],
    ['copies nothing while switched off', { enabled: false }, [], []],
  ])('%s', async (_, opts, copied, badges) => {
    const s = await setup(opts);
    s.term.select(4, 0, 3);
    await settle();
    s.timers.runAll();
    expect([s.copied, s.badges]).toEqual([copied, badges]);
  });

  it('copies every change but shows one badge, for the last selection, once it stays put', async () => {
    const { copied, badges, timers, term } = await setup();
    term.select(0, 0, 3);
    await settle();
    term.select(0, 0, 7);
    await settle();
    term.clearSelection();
    await settle();
    expect(timers.waiting).toEqual([250]);
    timers.runAll();
    expect([copied, badges]).toEqual([['abc', 'abc déf'], [7]]);
  });

  it('a selection that could not be copied takes back the badge of the one before', async () => {
    const { badges, timers, term } = await setup({ copies: (text) => text === 'abc' });
    term.select(0, 0, 3);
    await settle();
    term.select(4, 0, 3);
    await settle();
    timers.runAll();
    expect(badges).toEqual([]);
  });

  it('shows no badge once disposed, not even for a copy still under way', async () => {
    const { badges, timers, feature, term } = await setup();
    term.select(0, 0, 3);
    await settle();
    term.select(4, 0, 3);
    feature.dispose();
    await settle();
    expect(timers.waiting).toEqual([]);
    expect(badges).toEqual([]);
  });
});

import { describe, expect, it } from 'vitest';
import { createIntegrationTracker, type ShellIntegrationLevel } from './shellIntegrationLevel';

type Step = 'osc7' | 'zones' | 'noZones';

describe('createIntegrationTracker', () => {
  it.each<[string, Step[], ShellIntegrationLevel, ShellIntegrationLevel[]]>([
    ['starts at none', [], 'none', []],
    ['OSC 7 gives cwd once', ['osc7', 'osc7'], 'cwd', ['cwd']],
    ['zones give full', ['zones'], 'full', ['full']],
    ['OSC 7 then zones', ['osc7', 'zones'], 'full', ['cwd', 'full']],
    ['OSC 7 after zones does not lower', ['zones', 'osc7'], 'full', ['full']],
    ['losing zones does not lower', ['zones', 'noZones'], 'full', ['full']],
    ['a layout without zones changes nothing', ['noZones', 'osc7'], 'cwd', ['cwd']],
  ])('%s', (_, steps, level, reported) => {
    const seen: ShellIntegrationLevel[] = [];
    const tracker = createIntegrationTracker((l) => seen.push(l));
    for (const s of steps) {
      if (s === 'osc7') tracker.sawOsc7();
      else tracker.sawZones(s === 'zones' ? 3 : 0);
    }
    expect(tracker.level).toBe(level);
    expect(seen).toEqual(reported);
  });
});

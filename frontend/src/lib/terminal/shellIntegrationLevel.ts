// How much the shell in a pane tells the terminal: nothing, its working
// directory (OSC 7), or command zones as well (OSC 133). The level only rises.

export type ShellIntegrationLevel = 'none' | 'cwd' | 'full';

export interface IntegrationTracker {
  readonly level: ShellIntegrationLevel;
  /** An OSC 7 directory was accepted. */
  sawOsc7(): void;
  /** A gutter layout found this many zones in the buffer. */
  sawZones(count: number): void;
}

export function createIntegrationTracker(onChange: (level: ShellIntegrationLevel) => void = () => {}): IntegrationTracker {
  let osc7 = false;
  let zones = false;
  let level: ShellIntegrationLevel = 'none';
  const update = () => {
    const next: ShellIntegrationLevel = zones ? 'full' : osc7 ? 'cwd' : 'none';
    if (next === level) return;
    level = next;
    onChange(level);
  };
  return {
    get level() {
      return level;
    },
    sawOsc7() {
      osc7 = true;
      update();
    },
    sawZones(count) {
      if (count > 0) zones = true;
      update();
    },
  };
}

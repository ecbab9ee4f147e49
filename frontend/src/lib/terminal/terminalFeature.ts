// A terminal view is the emulator plus a list of features, each a small
// class that hooks one concern into it (the renderer, the OSC reports, the
// kitty keyboard protocol, fitting, ...) and takes what it needs from the
// view through its constructor. The view makes the emulator, opens it in its
// box, attaches every feature in order and disposes them when it goes away.
//
// Order matters for parser hooks: xterm runs the hooks for one sequence
// from the last registered to the first, and a hook returning false passes
// the sequence on. Addons loaded before the features (progress, clipboard,
// images) therefore see a sequence only when a feature passes it on.

import type { IDisposable, Terminal } from '@xterm/xterm';

/** One concern of a terminal view: attached once the emulator is open in the page, disposed before the emulator is. */
export interface TerminalFeature {
  attach(term: Terminal): void;
  dispose(): void;
}

/** Attaches the features in order; the result disposes them in the reverse order. */
export function attachFeatures(term: Terminal, features: readonly TerminalFeature[]): IDisposable {
  const attached: TerminalFeature[] = [];
  for (const feature of features) {
    feature.attach(term);
    attached.push(feature);
  }
  return {
    dispose: () => {
      for (const feature of attached.splice(0).reverse()) feature.dispose();
    },
  };
}

/** The box the emulator was opened in: what the fit addon measures, and what is on or off screen. */
export function hostBox(term: Terminal | null): HTMLElement | null {
  return term?.element?.parentElement ?? null;
}

/** Disposes a list of subscriptions and empties it. */
export function disposeAll(disposables: IDisposable[]): void {
  for (const d of disposables.splice(0)) d.dispose();
}

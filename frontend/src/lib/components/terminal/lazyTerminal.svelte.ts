// The terminal view and xterm.js with its addons are more than half of the
// page's script. The host list and the frame do not need them, so they are
// a chunk of their own, fetched when the first shell opens (or once the
// main window has started, ahead of that).

import type Terminal from './Terminal.svelte';

export type TerminalComponent = typeof Terminal;

let loaded = $state<TerminalComponent | null>(null);
let loading: Promise<TerminalComponent> | null = null;

/** The terminal view once loaded; null before. Reactive. */
export function terminalComponent(): TerminalComponent | null {
  return loaded;
}

/** Loads the terminal view (once); a failed load may be tried again. */
export function loadTerminal(): Promise<TerminalComponent> {
  loading ??= import('./Terminal.svelte').then(
    (module) => (loaded = module.default),
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

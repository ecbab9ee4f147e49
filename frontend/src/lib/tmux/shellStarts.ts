// How a shell tab that is about to mount should start: the opener (a new
// protected shell, an attach from the sessions panel, a split) leaves it
// here under the tab's id, and the tab's view takes it when it connects.

export interface ShellStart {
  /** Re-attach only, never create (an existing protected session). */
  attachOnly?: boolean;
  /** Absolute remote directory to start in. */
  initialCwd?: string;
  /** The name the user gave a new protected session, stored on it once connected. */
  label?: string;
  /** A new protected tab: its connect makes the session (no "recreated" news). */
  newSession?: boolean;
}

const starts = new Map<string, ShellStart>();

export function setShellStart(tabId: string, start: ShellStart): void {
  starts.set(tabId, start);
}

/** The start left for the tab, once: a later mount of the same tab starts plainly. */
export function takeShellStart(tabId: string): ShellStart {
  const start = starts.get(tabId) ?? {};
  starts.delete(tabId);
  return start;
}

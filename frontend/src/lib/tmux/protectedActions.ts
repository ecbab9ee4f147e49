// Actions on protected sessions that only the main window can carry out
// (opening a tab and connecting it). The main window registers them; views
// that cannot perform an action offer no button for it.

export interface ProtectedActions {
  /** Shows the session: switches to the tab that has it, else opens a tab attached to it. */
  attach(hostId: number, tabUUID: string): Promise<void>;
}

let current: ProtectedActions | null = null;

export function setProtectedActions(actions: ProtectedActions | null): void {
  current = actions;
}

export function protectedActions(): ProtectedActions | null {
  return current;
}

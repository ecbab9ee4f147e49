// What the main window does for a whole host, reachable from views that do
// not own the workspace (the overview's Connect and Disconnect).
import type { Host } from '../bridge/models';

export interface HostActions {
  /** Brings back the host's saved layout; true when it took over connecting. */
  restoreOnConnect(host: Host): Promise<boolean>;
  /** Saves the host's layout, ends its connections and closes its session tabs and windows. */
  disconnectHost(hostId: number): Promise<void>;
}

let current: HostActions | null = null;

export function setHostActions(actions: HostActions | null): void {
  current = actions;
}

export function hostActions(): HostActions | null {
  return current;
}

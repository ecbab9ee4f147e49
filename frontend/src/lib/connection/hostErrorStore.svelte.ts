// Which saved hosts failed their last connect attempt. The sidebar shows
// such a host in error until a connect of that host succeeds. Kept in
// memory only.

export class HostErrorStore {
  /** Host id → the message of its last failed attempt. */
  errors = $state<Readonly<Record<number, string>>>({});

  /** Records a failed attempt of a saved host (unsaved ones have nothing to mark). */
  set(hostId: number, message: string): void {
    if (!isSavedHost(hostId)) return;
    this.errors = { ...this.errors, [hostId]: message };
  }

  /** A connect of the host succeeded. */
  clear(hostId: number): void {
    if (!(hostId in this.errors)) return;
    const { [hostId]: _dropped, ...rest } = this.errors;
    this.errors = rest;
  }

  has(hostId: number): boolean {
    return hostId in this.errors;
  }

  /** The last failure's text, or undefined when the host is not in error. */
  message(hostId: number): string | undefined {
    return this.errors[hostId];
  }

  reset(): void {
    this.errors = {};
  }
}

function isSavedHost(hostId: number): boolean {
  return Number.isInteger(hostId) && hostId > 0;
}

export const hostErrorStore = new HostErrorStore();

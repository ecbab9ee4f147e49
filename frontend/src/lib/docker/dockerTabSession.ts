// The container shell tabs the user opened in this run of the application.
// A shell tab restored from a saved layout is not among them: its exec ended
// with the previous run, so it offers a new shell instead of connecting.

const openedThisRun = new Set<string>();

export const dockerTabSession = {
  mark(tabId: string): void {
    openedThisRun.add(tabId);
  },
  has(tabId: string): boolean {
    return openedThisRun.has(tabId);
  },
  forget(tabId: string): void {
    openedThisRun.delete(tabId);
  },
};

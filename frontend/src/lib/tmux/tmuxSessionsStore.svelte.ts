// A revision of the protected sessions on the hosts: raised whenever this
// window changed some host's set of sessions (a kill, an adoption), so views
// that list sessions list again. Global, not per host.

export class TmuxSessionsStore {
  revision = $state(0);

  bump(): void {
    this.revision++;
  }
}

export const tmuxSessionsStore = new TmuxSessionsStore();

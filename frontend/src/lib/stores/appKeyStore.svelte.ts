// Whether the application key exists, as far as this window knows: read at
// the main window's start, set by the key dialog, and asked again where an
// answer matters (another window may have made the key meanwhile).

import { App } from '../bridge/generated';
import type { AppKeyStatus } from '../bridge/models';

export class AppKeyStore {
  /** null until known. */
  exists = $state<boolean | null>(null);

  /** Asks the backend; resolves the status, or null when the call failed (the last answer stays). */
  async refresh(): Promise<AppKeyStatus | null> {
    try {
      const status = await App.GetAppKeyStatus();
      this.set(status);
      return status;
    } catch (e) {
      console.warn('asking for the application key failed', e);
      return null;
    }
  }

  set(status: Pick<AppKeyStatus, 'exists'> | null | undefined): void {
    this.exists = status?.exists === true;
  }
}

export const appKeyStore = new AppKeyStore();

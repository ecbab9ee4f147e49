// What the main window shows about the running backend.

import { withErrorToast } from '../errors';

export class AppInfo {
  /** The backend's version; null until known. */
  version = $state<string | null>(null);

  readonly #fetchVersion: () => Promise<string>;

  constructor(fetchVersion: () => Promise<string>) {
    this.#fetchVersion = fetchVersion;
  }

  /** Asks the backend; a failure is shown as a toast and leaves the version unknown. */
  async load(): Promise<void> {
    const version = await withErrorToast(this.#fetchVersion);
    if (version !== undefined) this.version = version;
  }
}

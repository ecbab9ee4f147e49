// Every "open in the browser" of the page: the backend checks the address
// (http, https and mailto only) and hands it to the system's link launcher.
// The page never waits for it and never fails because of it; a refusal or a
// launcher that could not be started shows as a toast.

import { App } from '../bridge/generated';
import { reportError } from '../errors';

/** Opens an address in the user's default browser (or mail program); failures become a toast. */
export function openExternal(address: string): void {
  try {
    App.OpenExternalURL(address).catch((e: unknown) => reportError(e));
  } catch (e) {
    reportError(e);
  }
}

// How a terminal view hands a clicked web link to its window: the main window
// offers the link dialog to the views below it as a context. Without one (a
// view mounted on its own) web links are not followed.

import { getContext, setContext } from 'svelte';

const LINKS = Symbol('korvane.links');

export interface LinkOpener {
  /** A web link was clicked in the terminal of a tab. */
  openLink(tabId: string, address: string): void;
}

export function setLinkOpener(opener: LinkOpener): void {
  setContext(LINKS, opener);
}

export function linkOpener(): LinkOpener | undefined {
  return getContext<LinkOpener | undefined>(LINKS);
}

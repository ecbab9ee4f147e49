// Which window this page is: korvane opens every window on the same page and
// names it in the "win" query parameter.

export const WINDOW_KINDS = ['main', 'settings', 'monitor', 'host-settings', 'host-area'] as const;

export type WindowKind = (typeof WINDOW_KINDS)[number];

function isWindowKind(value: string): value is WindowKind {
  return (WINDOW_KINDS as readonly string[]).includes(value);
}

/** The window named by a query string ("?win=settings"); the main window when none or an unknown one is named. */
export function windowKind(search: string): WindowKind {
  const win = new URLSearchParams(search).get('win');
  return win !== null && isWindowKind(win) ? win : 'main';
}

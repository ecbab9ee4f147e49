// The multi-line paste guard: a paste of several lines into a program that
// has not enabled bracketed paste would run line by line, so it asks first.

/** Lines of a paste: CR LF, a lone CR and LF each break once; one trailing break does not count. */
export function pasteLineCount(text: string): number {
  if (text === '') return 0;
  const breaks = text.match(/\r\n|\r|\n/g)?.length ?? 0;
  const trailing = /(\r\n|\r|\n)$/.test(text) ? 1 : 0;
  return breaks - trailing + 1;
}

export interface PasteGuardState {
  /** The setting "ask before a multi-line paste" is on. */
  warn: boolean;
  /** The running application enabled bracketed paste (DECSET 2004). */
  bracketedPaste: boolean;
}

/** The number of lines to ask about, or 0 when the paste may go at once. */
export function unguardedPasteLines(text: string, state: PasteGuardState): number {
  if (!state.warn || state.bracketedPaste || text === '') return 0;
  const lines = pasteLineCount(text);
  return lines >= 2 ? lines : 0;
}

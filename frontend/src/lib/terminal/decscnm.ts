// Reverse video (DECSCNM) in text the program writes into a terminal itself:
// "ESC [ ? 5 h" turns a lasting inverted display on, "ESC [ ? 5 l" off. Both
// are removed before the text reaches the emulator; the view inverts the
// container's colours instead.

export interface DecscnmSplit {
  text: string;
  /** The last switch found: true on, false off, null when the text has none. */
  inverted: boolean | null;
}

const DECSCNM = /\x1b\[\?5([hl])/g;

export function splitDecscnm(text: string): DecscnmSplit {
  let inverted: boolean | null = null;
  const rest = text.replace(DECSCNM, (_, mode: string) => {
    inverted = mode === 'h';
    return '';
  });
  return { text: rest, inverted };
}

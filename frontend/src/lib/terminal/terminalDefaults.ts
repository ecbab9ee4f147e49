// Built-in typography and palettes of the terminal.

import { VEYRA_DARK, VEYRA_LIGHT, schemeByName, type TerminalScheme } from '../themes/schemes';

export const FONT_FAMILY = '"JetBrains Mono", "Fira Code", ui-monospace, Menlo, Consolas, "Cascadia Code", monospace';
export const DEFAULT_FONT_SIZE = 14;
export const LINE_HEIGHT = 1.2;
export const DEFAULT_SCROLLBACK = 10000;
/** Pixel limit of inline images (IIP and SIXEL). */
export const IMAGE_PIXEL_LIMIT = 16777216;

function builtIn(name: string): TerminalScheme {
  const scheme = schemeByName(name);
  if (!scheme) throw new Error(`built-in scheme ${name} is missing`);
  return scheme;
}

export const DARK_SCHEME: TerminalScheme = builtIn(VEYRA_DARK);
export const LIGHT_SCHEME: TerminalScheme = builtIn(VEYRA_LIGHT);

/** Colours of command zones by state. */
export const OSC133_COLORS = { running: '#39c5cf', ok: '#3fb950', err: '#f85149' } as const;

/** Timing of the view. */
export const RESIZE_SETTLE_MS = 120;
export const BELL_FLASH_MS = 120;
export const AUTO_COPY_CONFIRM_MS = 250;

/** The colours of a named scheme; an unknown or missing name gets the built-in dark scheme. */
export function terminalScheme(name: string | null | undefined): TerminalScheme {
  return (name ? schemeByName(name) : undefined) ?? DARK_SCHEME;
}

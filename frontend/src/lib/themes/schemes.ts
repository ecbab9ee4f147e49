// Terminal colour schemes: our two built-in ones, then the xterm-theme
// collection by name. Whether a scheme is light or dark is read from its
// background colour.

import xtermThemes from 'xterm-theme';

/** The colours of a terminal scheme, in xterm.js's terms. */
export interface TerminalScheme {
  foreground: string;
  background: string;
  cursor?: string;
  cursorAccent?: string;
  selectionBackground?: string;
  black?: string;
  red?: string;
  green?: string;
  yellow?: string;
  blue?: string;
  magenta?: string;
  cyan?: string;
  white?: string;
  brightBlack?: string;
  brightRed?: string;
  brightGreen?: string;
  brightYellow?: string;
  brightBlue?: string;
  brightMagenta?: string;
  brightCyan?: string;
  brightWhite?: string;
}

export const VEYRA_DARK = 'Veyra_Dark';
export const VEYRA_LIGHT = 'Veyra_Light';

const BUILT_IN: ReadonlyArray<readonly [string, TerminalScheme]> = [
  [
    VEYRA_DARK,
    {
      background: '#0d1117',
      foreground: '#e6edf3',
      cursor: '#58a6ff',
      cursorAccent: '#0d1117',
      selectionBackground: '#264f78',
      black: '#484f58',
      red: '#ff7b72',
      green: '#3fb950',
      yellow: '#d29922',
      blue: '#58a6ff',
      magenta: '#bc8cff',
      cyan: '#39c5cf',
      white: '#b1bac4',
      brightBlack: '#6e7681',
      brightRed: '#ffa198',
      brightGreen: '#56d364',
      brightYellow: '#e3b341',
      brightBlue: '#79c0ff',
      brightMagenta: '#d2a8ff',
      brightCyan: '#56d4dd',
      brightWhite: '#f0f6fc',
    },
  ],
  [
    VEYRA_LIGHT,
    {
      background: '#ffffff',
      foreground: '#24292f',
      cursor: '#0969da',
      cursorAccent: '#ffffff',
      selectionBackground: '#add6ff',
      black: '#24292f',
      red: '#cf222e',
      green: '#116329',
      yellow: '#4d2d00',
      blue: '#0969da',
      magenta: '#8250df',
      cyan: '#1b7c83',
      white: '#6e7781',
      brightBlack: '#57606a',
      brightRed: '#a40e26',
      brightGreen: '#1a7f37',
      brightYellow: '#633c01',
      brightBlue: '#218bff',
      brightMagenta: '#a475f9',
      brightCyan: '#3192aa',
      brightWhite: '#8c959f',
    },
  ],
];

/** Schemes offered in the pickers until the user chooses others. */
export const DEFAULT_ENABLED_SCHEMES: readonly string[] = [
  VEYRA_DARK,
  VEYRA_LIGHT,
  'Dracula',
  'Gruvbox_Dark',
  'Github',
  'MaterialDark',
  'Monokai_Vivid',
  'OneHalfDark',
  'Solarized_Dark',
  'Solarized_Light',
  'Tomorrow_Night',
  'Tomorrow_Night_Eighties',
];

function isRecord(x: unknown): x is Record<string, unknown> {
  return x !== null && typeof x === 'object';
}

function asScheme(x: unknown): TerminalScheme | null {
  if (!isRecord(x) || typeof x.background !== 'string') return null;
  const scheme: Record<string, string> = {};
  for (const [k, v] of Object.entries(x)) if (typeof v === 'string') scheme[k] = v;
  if (scheme.selectionBackground === undefined && scheme.selection !== undefined) {
    scheme.selectionBackground = scheme.selection;
  }
  delete scheme.selection;
  return { foreground: '#ffffff', ...scheme } as TerminalScheme;
}

/**
 * The schemes of a module namespace or default export. Depending on how the
 * bundle is loaded the schemes sit on the object itself, under `default`, or
 * both; every name counts once.
 */
export function collectSchemes(source: unknown): Map<string, TerminalScheme> {
  const found = new Map<string, TerminalScheme>();
  const visit = (obj: unknown, depth: number) => {
    if (!isRecord(obj)) return;
    for (const [name, value] of Object.entries(obj)) {
      const scheme = asScheme(value);
      if (scheme) {
        if (!found.has(name)) found.set(name, scheme);
      } else if (depth === 0 && name === 'default') {
        visit(value, 1);
      }
    }
  };
  visit(source, 0);
  return found;
}

function buildCatalogue(): ReadonlyMap<string, TerminalScheme> {
  const catalogue = new Map<string, TerminalScheme>(BUILT_IN);
  const collection = [...collectSchemes(xtermThemes)]
    .filter(([name]) => !catalogue.has(name))
    .sort(([a], [b]) => a.localeCompare(b, 'en', { sensitivity: 'base' }) || (a < b ? -1 : a > b ? 1 : 0));
  for (const [name, scheme] of collection) catalogue.set(name, scheme);
  return catalogue;
}

/** Every scheme the pickers know: the built-in two first, then the collection by name. */
export const SCHEMES: ReadonlyMap<string, TerminalScheme> = buildCatalogue();

/** The scheme of that name, or undefined. */
export function schemeByName(name: string): TerminalScheme | undefined {
  return SCHEMES.get(name);
}

function channel(hex: string): number {
  const c = parseInt(hex, 16) / 255;
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

/**
 * WCAG relative luminance of a "#rrggbb" colour (0 black … 1 white); null
 * when the text does not start with six hex digits.
 */
export function relativeLuminance(colour: string): number | null {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})/i.exec(colour.trim());
  if (!m || m[1] === undefined || m[2] === undefined || m[3] === undefined) return null;
  return 0.2126 * channel(m[1]) + 0.7152 * channel(m[2]) + 0.0722 * channel(m[3]);
}

/** Whether a background colour makes a light scheme; anything unreadable counts as dark. */
export function isLightBackground(colour: string): boolean {
  const l = relativeLuminance(colour);
  return l !== null && l > 0.4;
}

/** Whether the named scheme is a light one; unknown names count as dark. */
export function isLightScheme(name: string, catalogue: ReadonlyMap<string, TerminalScheme> = SCHEMES): boolean {
  const scheme = catalogue.get(name);
  return scheme !== undefined && isLightBackground(scheme.background);
}

// One log line with terminal colours as HTML: the text is escaped first,
// colour and style sequences (SGR) become spans, every other escape sequence
// is dropped, and then every C0 control character except tab, and DEL, is
// removed. Nothing the line holds can become markup of its own.

const BASIC = ['#000000', '#cd3131', '#0dbc79', '#e5e510', '#2472c8', '#bc3fbc', '#11a8cd', '#e5e5e5'];
const BRIGHT = ['#666666', '#f14c4c', '#23d18b', '#f5f543', '#3b8eea', '#d670d6', '#29b8db', '#ffffff'];

interface Style {
  fg: string | null;
  bg: string | null;
  bold: boolean;
  dim: boolean;
  italic: boolean;
  underline: boolean;
}

const plain = (): Style => ({ fg: null, bg: null, bold: false, dim: false, italic: false, underline: false });

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c] ?? c);
}

/** Colour n of the 256-colour palette. */
function palette(n: number): string | null {
  if (!Number.isInteger(n) || n < 0 || n > 255) return null;
  if (n < 8) return BASIC[n] ?? null;
  if (n < 16) return BRIGHT[n - 8] ?? null;
  if (n < 232) {
    const v = n - 16;
    const level = (x: number) => (x === 0 ? 0 : 55 + x * 40);
    return rgb(level(Math.floor(v / 36)), level(Math.floor(v / 6) % 6), level(v % 6));
  }
  const g = 8 + (n - 232) * 10;
  return rgb(g, g, g);
}

function rgb(r: number, g: number, b: number): string | null {
  const ok = (x: number) => Number.isInteger(x) && x >= 0 && x <= 255;
  if (!ok(r) || !ok(g) || !ok(b)) return null;
  return `#${[r, g, b].map((x) => x.toString(16).padStart(2, '0')).join('')}`;
}

/** Applies one SGR parameter list to the style. */
function applySgr(style: Style, params: number[]): Style {
  const s = { ...style };
  for (let i = 0; i < params.length; i++) {
    const p = params[i] ?? 0;
    if (p === 0) Object.assign(s, plain());
    else if (p === 1) s.bold = true;
    else if (p === 2) s.dim = true;
    else if (p === 3) s.italic = true;
    else if (p === 4) s.underline = true;
    else if (p === 22) s.bold = s.dim = false;
    else if (p === 23) s.italic = false;
    else if (p === 24) s.underline = false;
    else if (p >= 30 && p <= 37) s.fg = BASIC[p - 30] ?? null;
    else if (p >= 90 && p <= 97) s.fg = BRIGHT[p - 90] ?? null;
    else if (p >= 40 && p <= 47) s.bg = BASIC[p - 40] ?? null;
    else if (p >= 100 && p <= 107) s.bg = BRIGHT[p - 100] ?? null;
    else if (p === 39) s.fg = null;
    else if (p === 49) s.bg = null;
    else if (p === 38 || p === 48) {
      const mode = params[i + 1];
      let colour: string | null = null;
      if (mode === 5) {
        colour = palette(params[i + 2] ?? -1);
        i += 2;
      } else if (mode === 2) {
        colour = rgb(params[i + 2] ?? -1, params[i + 3] ?? -1, params[i + 4] ?? -1);
        i += 4;
      }
      if (p === 38) s.fg = colour;
      else s.bg = colour;
    }
  }
  return s;
}

function css(style: Style): string {
  const parts: string[] = [];
  if (style.fg) parts.push(`color:${style.fg}`);
  if (style.bg) parts.push(`background-color:${style.bg}`);
  if (style.bold) parts.push('font-weight:bold');
  if (style.dim) parts.push('opacity:0.7');
  if (style.italic) parts.push('font-style:italic');
  if (style.underline) parts.push('text-decoration:underline');
  return parts.join(';');
}

// CSI sequences (SGR among them), OSC strings, and two-byte escapes.
const SEQUENCE = /\x1b\[([0-9;:?]*)([@-~])|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)?|\x1b[@-Z\\-_]?/g;
// eslint-disable-next-line no-control-regex
const CONTROLS = /[\x00-\x08\x0a-\x1f\x7f]/g;

export function ansiToHtml(line: string): string {
  const text = escapeHtml(line);
  let out = '';
  let style = plain();
  let open = false;
  let last = 0;
  for (const m of text.matchAll(SEQUENCE)) {
    out += text.slice(last, m.index);
    last = m.index + m[0].length;
    if (m[2] !== 'm') continue;
    const params = (m[1] ?? '').split(/[;:]/).map((x) => (x === '' ? 0 : Number(x)));
    style = applySgr(style, params);
    if (open) out += '</span>';
    const styleText = css(style);
    open = styleText !== '';
    if (open) out += `<span style="${styleText}">`;
  }
  out += text.slice(last);
  if (open) out += '</span>';
  return out.replace(CONTROLS, '');
}

// The metadata block at the top of a Markdown document ("---" … "---" or
// "..."), read as flat "key: value" lines with one level of nesting. Pure.

export interface FrontMatterEntry {
  key: string;
  value: string;
  /** 0 for a top-level key, 1 for a key nested under a group. */
  depth: 0 | 1;
}

export interface FrontMatter {
  /** None when the document has no (closed) block. */
  entries: FrontMatterEntry[] | null;
  /** The document without the block. */
  body: string;
}

const KEY_LINE = /^([A-Za-z0-9_][A-Za-z0-9_.-]*):(?:[ \t]+(.*)|[ \t]*)$/;

function isFence(line: string, closing: boolean): boolean {
  const bare = line.replace(/[ \t\r]+$/, '');
  return bare === '---' || (closing && bare === '...');
}

/** A value without surrounding blanks and one pair of matching outer quotes. */
export function unquote(value: string): string {
  const v = value.trim();
  if (v.length >= 2 && (v[0] === '"' || v[0] === "'") && v[v.length - 1] === v[0]) return v.slice(1, -1);
  return v;
}

function indentOf(line: string): number {
  return line.length - line.replace(/^[ \t]+/, '').length;
}

/** The block's entries: groups, their children, and continuation lines folded into the entry before. */
export function parseFrontMatterLines(lines: readonly string[]): FrontMatterEntry[] {
  const entries: FrontMatterEntry[] = [];
  let group: FrontMatterEntry | null = null;
  let childIndent: number | null = null;
  for (const raw of lines) {
    const line = raw.replace(/\r$/, '');
    if (line.trim() === '') continue;
    const indent = indentOf(line);
    const m = KEY_LINE.exec(line.trim());
    if (m && indent === 0) {
      const entry: FrontMatterEntry = { key: m[1] ?? '', value: unquote(m[2] ?? ''), depth: 0 };
      entries.push(entry);
      group = entry;
      childIndent = null;
      continue;
    }
    if (m && indent > 0 && group !== null && group.value === '' && (childIndent === null || childIndent === indent)) {
      childIndent = indent;
      entries.push({ key: m[1] ?? '', value: unquote(m[2] ?? ''), depth: 1 });
      continue;
    }
    const last = entries[entries.length - 1];
    if (last) last.value = last.value === '' ? line.trim() : `${last.value} ${line.trim()}`;
    else entries.push({ key: '', value: line.trim(), depth: 0 });
  }
  return entries;
}

/** Splits a document into its front matter and its body. */
export function splitFrontMatter(source: string): FrontMatter {
  const text = source.startsWith('\uFEFF') ? source.slice(1) : source;
  const lines = text.split('\n');
  if (lines.length < 2 || !isFence(lines[0] ?? '', false)) return { entries: null, body: source };
  let close = -1;
  for (let i = 1; i < lines.length; i++) {
    if (isFence(lines[i] ?? '', true)) {
      close = i;
      break;
    }
  }
  if (close < 0) return { entries: null, body: source };
  const rest = lines.slice(close + 1);
  while (rest.length > 0 && (rest[0] ?? '').trim() === '') rest.shift();
  return { entries: parseFrontMatterLines(lines.slice(1, close)), body: rest.join('\n') };
}

/** The number the block's header shows: entries that carry a value (groups do not). */
export function valuedCount(entries: readonly FrontMatterEntry[]): number {
  return entries.filter((e) => e.value !== '').length;
}

// Document arithmetic of the file editor that does not need the editor:
// where a "line:column" from a terminal link lands, and which line ending a
// file is written back with.

/** A document as far as positioning reads it (CodeMirror's `Text` fits). */
export interface LineIndex {
  readonly lines: number;
  line(n: number): { readonly from: number; readonly length: number };
}

/**
 * The offset of a 1-based line and column, each clamped to the document:
 * line 10 000 of a 50-line file is line 50, a column past the end of its
 * line is the line's end.
 */
export function revealOffset(doc: LineIndex, line: number, column?: number): number {
  const n = Math.min(Math.max(1, Math.trunc(line) || 1), doc.lines);
  const l = doc.line(n);
  const col = Math.min(Math.max(1, Math.trunc(column ?? 1) || 1), l.length + 1);
  return l.from + col - 1;
}

/**
 * The line ending to keep when a file is written back: "\r\n" for a file
 * whose every line ends so, otherwise none (line feeds).
 */
export function lineSeparatorOf(text: string): '\r\n' | undefined {
  const crlf = text.split('\r\n').length - 1;
  if (crlf === 0) return undefined;
  const lf = text.split('\n').length - 1;
  return lf === crlf ? '\r\n' : undefined;
}

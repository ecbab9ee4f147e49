// Remote paths in a terminal's output as links of the emulator: a logical
// line (a row and the rows wrapped after it) is read cell by cell, so a wide
// character earlier on the line does not shift the underline, and a path
// wrapped over two rows is one link offered from its first row.

import type { IBufferCellPosition, ILink, ILinkProvider, Terminal } from '@xterm/xterm';
import { findLinks, type FileLinkTarget, type PathContext } from './terminalLinks';

export interface FilePathLinkOptions {
  /** The directory and home, read at every match. */
  context: () => PathContext;
  activate: (link: FileLinkTarget, event: MouseEvent) => void;
  /** Read at every request. */
  enabled?: () => boolean;
}

interface LogicalLine {
  text: string;
  /** For every character of `text`, the cell it sits in (1-based x, buffer y). */
  cells: IBufferCellPosition[];
}

/** Reads the logical line that starts at buffer row `y` (0-based). */
export function readLogicalLine(term: Terminal, y: number): LogicalLine {
  const buffer = term.buffer.active;
  let text = '';
  const cells: IBufferCellPosition[] = [];
  for (let row = y; row < buffer.length; row++) {
    const line = buffer.getLine(row);
    if (!line || (row > y && !line.isWrapped)) break;
    for (let x = 0; x < line.length; x++) {
      const cell = line.getCell(x);
      if (!cell) continue;
      if (cell.getWidth() === 0) continue; // the spacer behind a wide glyph
      const chars = cell.getChars() || ' ';
      for (let i = 0; i < chars.length; i++) cells.push({ x: x + 1, y: row + 1 });
      text += chars;
    }
  }
  return { text, cells };
}

export function createFilePathLinkProvider(term: Terminal, options: FilePathLinkOptions): ILinkProvider {
  return {
    provideLinks(bufferLineNumber, callback) {
      const y = bufferLineNumber - 1;
      const row = term.buffer.active.getLine(y);
      if ((options.enabled && !options.enabled()) || !row || row.isWrapped) {
        callback(undefined);
        return;
      }
      const { text, cells } = readLogicalLine(term, y);
      if (text.trim() === '') {
        callback(undefined);
        return;
      }
      const links: ILink[] = [];
      for (const m of findLinks(text, options.context())) {
        if (m.link.kind !== 'remoteFile') continue;
        const start = cells[m.start];
        const end = cells[m.end - 1];
        if (!start || !end) continue;
        const target = m.link;
        links.push({
          range: { start, end },
          text: m.text,
          activate: (event) => options.activate(target, event),
        });
      }
      callback(links.length > 0 ? links : undefined);
    },
  };
}

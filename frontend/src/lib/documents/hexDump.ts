// The details card's byte views: a classic hex dump, and which files are
// small enough for one. Pure.

const MIB = 1024 * 1024;
export const HEX_MAX_BYTES = 2 * MIB;
export const DEFAULT_TEXT_LIMIT_KB = 512;

const hex2 = (b: number) => b.toString(16).padStart(2, '0');

/**
 * One line per 16 bytes: the offset in 8 hex digits, the two groups of 8
 * bytes, and the printable characters between bars; a short last line is
 * padded with blanks.
 */
export function hexDump(bytes: Uint8Array): string {
  const lines: string[] = [];
  for (let at = 0; at < bytes.length; at += 16) {
    const row = bytes.subarray(at, at + 16);
    const cells: string[] = [];
    for (let i = 0; i < 16; i++) cells.push(i < row.length ? hex2(row[i] ?? 0) : '  ');
    let text = '';
    for (const b of row) text += b >= 0x20 && b <= 0x7e ? String.fromCharCode(b) : '.';
    lines.push(`${at.toString(16).padStart(8, '0')}  ${cells.slice(0, 8).join(' ')}  ${cells.slice(8).join(' ')}  |${text.padEnd(16, ' ')}|`);
  }
  return lines.join('\n');
}

/** The text limit in bytes from the setting (KiB; unset, unreadable or not positive: 512). */
export function textLimitBytes(setting: string | null | undefined): number {
  const kb = Number.parseInt((setting ?? '').trim(), 10);
  return (Number.isFinite(kb) && kb > 0 && /^\d+$/.test((setting ?? '').trim()) ? kb : DEFAULT_TEXT_LIMIT_KB) * 1024;
}

/** Whether a file gets the hex and text views: non-empty and within both limits. */
export function qualifiesForHex(size: number, textLimit: number): boolean {
  return size > 0 && size <= Math.min(textLimit, HEX_MAX_BYTES);
}

/** "512 B", "1.5 KB", "2.00 MB": the card's sizes. */
export function cardSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < MIB) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / MIB).toFixed(2)} MB`;
}

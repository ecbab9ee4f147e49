// Names and texts for a picture pasted into a shell, which is copied to the
// host's paste folder. Pure.

/** The paste folder below the remote home directory. */
export const PASTE_DIR = '.korvane/pastes';

const LABEL_MAX = 40;
/** Names clipboards and browsers give any picture: they say nothing. */
const PLACEHOLDERS = new Set(['image', 'grafik', 'bild', 'clipboard', 'screenshot']);

const pad = (n: number) => String(n).padStart(2, '0');

/** The local time as YYYY-MM-DD_HH-MM-SS. */
export function pasteTimestamp(at: Date): string {
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}_${pad(at.getHours())}-${pad(at.getMinutes())}-${pad(at.getSeconds())}`;
}

/** The usable part of the name the clipboard carried; "" when there is none. */
export function pasteLabel(carried: string | null | undefined): string {
  const name = (carried ?? '').trim();
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const trim = (s: string) => s.replace(/^[-.]+|[-.]+$/g, '');
  // Trimmed again after the cut, which may end on a separator.
  const label = trim(trim(stem.replace(/[^A-Za-z0-9._-]+/g, '-')).slice(0, LABEL_MAX));
  return PLACEHOLDERS.has(label.toLowerCase()) ? '' : label;
}

/** The remote file name: time stamp, then "_" and the label when there is one, then the extension. */
export function pasteFileName(at: Date, carried: string | null | undefined, ext: string): string {
  const label = pasteLabel(carried);
  const extension = ext.replace(/^\.+/, '') || 'png';
  return `${pasteTimestamp(at)}${label ? `_${label}` : ''}.${extension}`;
}

/** Where the picture lands, as shown to the user. */
export function pasteTarget(fileName: string): string {
  return `~/${PASTE_DIR}/${fileName}`;
}

const MIB = 1024 * 1024;

/** MB with one decimal from 1 MiB up, else whole KB (at least 1). */
export function pasteSizeText(bytes: number): string {
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

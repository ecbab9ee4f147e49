// Payloads of the operating-system commands the terminal reads: the window
// title, OSC 7 (working directory), OSC 9 (notification or progress) and
// OSC 777 (notification with a title). Every parser returns null for a
// payload that is to be consumed and ignored.

export const MAX_TITLE_LENGTH = 200;
export const MAX_CWD_LENGTH = 4096;
export const MAX_NOTIFY_LENGTH = 256;

const C0_AND_DEL = /[\x00-\x1f\x7f]/g;
const CONTROL = /[\x00-\x1f\x7f-\x9f]/g;

/** A remote window title: no control characters, at most 200 characters, trimmed; null clears the title. */
export function cleanTitle(title: string): string | null {
  const text = title.replace(C0_AND_DEL, '').slice(0, MAX_TITLE_LENGTH).trim();
  return text === '' ? null : text;
}

const FILE_URI = /^file:\/\/[^/]*/i;

/**
 * The directory of an OSC 7 payload: "file://host/path" (the host, possibly
 * empty, is discarded) or a bare absolute path. Percent escapes are decoded;
 * a path that does not decode is kept as it came.
 */
export function parseOsc7Cwd(payload: string): string | null {
  const path = payload.replace(FILE_URI, '');
  if (!path.startsWith('/')) return null;
  let decoded = path;
  try {
    decoded = decodeURIComponent(path);
  } catch {
    // A malformed escape: keep the path undecoded.
  }
  const cwd = decoded.replace(C0_AND_DEL, '').slice(0, MAX_CWD_LENGTH);
  return cwd === '' ? null : cwd;
}

/** Notification text: control characters removed, trimmed, at most 256 characters. */
export function cleanNotifyText(text: string): string {
  return text.replace(CONTROL, '').trim().slice(0, MAX_NOTIFY_LENGTH);
}

export type Osc9Payload = { kind: 'progress' } | { kind: 'notify'; body: string };

/**
 * OSC 9: "4;…" (or "4" and a line feed) is progress, left to the progress
 * addon; anything else is a notification without a title (an "iTerm2;"
 * prefix removed). An empty notification is dropped.
 */
export function parseOsc9Notification(payload: string): Osc9Payload | null {
  if (payload.startsWith('4;') || payload.startsWith('4\n')) return { kind: 'progress' };
  const body = cleanNotifyText(payload.startsWith('iTerm2;') ? payload.slice('iTerm2;'.length) : payload);
  return body === '' ? null : { kind: 'notify', body };
}

export interface Osc777Notification {
  title: string | null;
  body: string;
}

/** OSC 777 "notify;title;body": split at the first ";" after the prefix only. */
export function parseOsc777Notify(payload: string): Osc777Notification | null {
  if (!payload.startsWith('notify;')) return null;
  const rest = payload.slice('notify;'.length);
  const at = rest.indexOf(';');
  const title = cleanNotifyText(at < 0 ? rest : rest.slice(0, at));
  const body = at < 0 ? '' : cleanNotifyText(rest.slice(at + 1));
  if (title === '' && body === '') return null;
  return { title: title === '' ? null : title, body };
}

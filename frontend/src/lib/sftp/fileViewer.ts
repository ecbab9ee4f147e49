// Which viewer shows a remote file, and the small facts the viewer frame
// prints about it. Pure: no Svelte, DOM or bridge.

import type { FileContent } from '../bridge/models';
import { extensionInfo } from './fileExtensions';
import { knownFileName } from './knownFileNames';

export type ViewerKind =
  | { kind: 'code'; language: string; canEdit: boolean }
  | { kind: 'markdown'; canEdit: boolean }
  | { kind: 'image'; canEditSource: boolean }
  | { kind: 'pdf' }
  | { kind: 'archive' }
  | { kind: 'log' }
  | { kind: 'binary' };

export type ViewerKindName = ViewerKind['kind'];

/** The viewer a file name alone selects, or undefined. */
export function viewerByName(name: string): ViewerKind | undefined {
  if (name.toLowerCase().endsWith('.log')) return { kind: 'log' };
  const known = knownFileName(name);
  if (known) {
    return known.language === 'markdown'
      ? { kind: 'markdown', canEdit: known.editable }
      : { kind: 'code', language: known.language, canEdit: known.editable };
  }
  const row = extensionInfo(name);
  if (!row) return undefined;
  switch (row.viewer) {
    case 'code':
      return { kind: 'code', language: row.language ?? 'text', canEdit: row.editable === true };
    case 'markdown':
      return { kind: 'markdown', canEdit: row.editable !== false };
    case 'image':
      return { kind: 'image', canEditSource: row.canEditSource === true };
    case 'pdf':
      return { kind: 'pdf' };
    case 'archive':
      return { kind: 'archive' };
  }
}

/**
 * The viewer for a file: base64 content goes to the image viewer on an image
 * hint, else to a non-text viewer the name selects, else to the binary card;
 * text goes by name, then by hint, and any other UTF-8 text is editable plain
 * text. `content` is null when nothing was read yet.
 */
export function resolveViewer(name: string, content: Pick<FileContent, 'encoding'> | null, mimeHint: string): ViewerKind {
  const byName = viewerByName(name);
  if (content?.encoding === 'base64') {
    if (mimeHint === 'image') return { kind: 'image', canEditSource: name.toLowerCase().endsWith('.svg') };
    if (byName && byName.kind !== 'code' && byName.kind !== 'markdown') return byName;
    return { kind: 'binary' };
  }
  if (byName) return byName;
  switch (mimeHint) {
    case 'image':
      return { kind: 'image', canEditSource: false };
    case 'markdown':
      return { kind: 'markdown', canEdit: true };
    case 'html':
      return { kind: 'code', language: 'html', canEdit: true };
    case 'code':
      return { kind: 'code', language: 'text', canEdit: true };
    case 'pdf':
      return { kind: 'pdf' };
  }
  if (content?.encoding === 'utf8') return { kind: 'code', language: 'text', canEdit: true };
  return { kind: 'binary' };
}

const BADGES: Record<Exclude<ViewerKindName, 'code'>, string> = {
  markdown: 'Markdown',
  image: 'Image',
  pdf: 'PDF',
  archive: 'Archive',
  log: 'Log',
  binary: 'Binary',
};

/** The information bar's badge: the language for code, else the kind's name; "binary" for a file that was not read. */
export function viewerBadge(viewer: ViewerKind, truncated: boolean): string {
  if (truncated) return 'binary';
  return viewer.kind === 'code' ? viewer.language : BADGES[viewer.kind];
}

/** Kinds whose viewers fetch their own data and show without read content. */
export function fetchesOwnData(kind: ViewerKindName): boolean {
  return kind === 'pdf' || kind === 'archive' || kind === 'log';
}

/**
 * Whether the owner may write the file, from the listing's permission text
 * ("-rw-r--r--"): unknown or short texts count as writable.
 */
export function isWritable(mode: string | undefined): boolean {
  if (!mode || mode.length < 3) return true;
  return mode[2] === 'w';
}

/** Editing is offered when the caller allows it, the kind allows it and the file is writable. */
export function mayEdit(callerAllows: boolean, kindAllows: boolean, writable: boolean): boolean {
  return callerAllows && kindAllows && writable;
}

const KIB = 1024;
const MIB = 1024 * 1024;

/** "512 B", "1.5 KB" (below 1 MiB), "2.0 MB". */
export function formatSize(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} KB`;
  return `${(bytes / MIB).toFixed(1)} MB`;
}

/** Lines as the information bar counts them: the pieces between line feeds. */
export function countLines(text: string): number {
  let n = 1;
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) n++;
  return n;
}

/** The date format of the information bar: two-digit day, month, hour and minute. */
export const INFO_DATE_FORMAT: Intl.DateTimeFormatOptions = {
  day: '2-digit',
  month: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
};

/** An RFC 3339 time as a Date, or null when absent or unreadable. */
export function parseTime(text: string | undefined): Date | null {
  if (!text) return null;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : new Date(ms);
}

/**
 * Whether the server's copy differs from the one an edit started from. The
 * modification time has whole-second resolution over SFTP, so a change within
 * the same second is caught by the size and the text itself. A copy whose
 * text was not read (too large, base64) counts as changed unless size and
 * time both match.
 */
export function changedOnServer(baseline: FileSnapshot, server: FileContent): boolean {
  if (server.modTime && baseline.modTime && server.modTime !== baseline.modTime) return true;
  if (server.size !== baseline.size) return true;
  if (server.encoding !== 'utf8' || server.truncated) return baseline.modTime === '' || server.modTime !== baseline.modTime;
  return server.content !== baseline.text;
}

/** What an edit remembers of the file it started from. */
export interface FileSnapshot {
  modTime: string;
  size: number;
  /** The text as read; compared whole, it is already held for Cancel. */
  text: string;
}

export function snapshotOf(content: FileContent): FileSnapshot {
  return { modTime: content.modTime, size: content.size, text: content.content };
}

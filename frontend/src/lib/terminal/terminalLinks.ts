// What a piece of terminal output links to: a web address, or a file on the
// remote machine (never on this one), with an optional line and column.
// Paths are matched on whole logical lines and resolved against the shell's
// working directory and the remote home, asked for at every match because
// the shell moves around.

export type TerminalLink =
  | { kind: 'web'; url: string }
  | { kind: 'remoteFile'; path: string; line?: number; column?: number; fallbackPath?: string };

export type FileLinkTarget = Extract<TerminalLink, { kind: 'remoteFile' }>;

export interface PathContext {
  cwd: string | null;
  home: string | null;
}

export interface LinkMatch {
  start: number;
  /** Exclusive. */
  end: number;
  text: string;
  link: TerminalLink;
}

const SAFE_SCHEMES = new Set(['http', 'https', 'mailto']);

/** Whether a URI may be handed to the operating system (or the link dialog). */
export function isSafeExternalUrl(uri: string): boolean {
  const m = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(uri.trim());
  return m?.[1] !== undefined && SAFE_SCHEMES.has(m[1].toLowerCase());
}

/** Removes empty and "." segments and resolves ".." (".." at the root is dropped). */
export function normalizePath(path: string): string {
  const out: string[] = [];
  for (const seg of path.split('/')) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..') out.pop();
    else out.push(seg);
  }
  return `/${out.join('/')}`;
}

/** Splits a ":line" or ":line:column" suffix off a token. */
export function splitPosition(token: string): { path: string; line?: number; column?: number } {
  const m = /^(.*?):(\d+)(?::(\d+))?$/.exec(token);
  if (!m || m[1] === undefined || m[1] === '' || m[2] === undefined) return { path: token };
  const out: { path: string; line?: number; column?: number } = { path: m[1], line: Number(m[2]) };
  if (m[3] !== undefined) out.column = Number(m[3]);
  return out;
}

const TRAILING_NOISE = /[.,;:!?)\]}'"`]+$/;

/** Trailing punctuation off a token, unless the token is nothing but punctuation. */
export function trimTrailingNoise(token: string): string {
  const trimmed = token.replace(TRAILING_NOISE, '');
  return trimmed === '' ? token : trimmed;
}

/** A "file://" URI as a remote file (the authority is discarded). */
export function parseFileUri(uri: string): FileLinkTarget | null {
  const m = /^file:\/\/[^/]*(.*)$/i.exec(uri);
  if (!m) return null;
  const raw = m[1] ?? '';
  const { path: encoded, line, column } = splitPosition(raw);
  let decoded = encoded;
  try {
    decoded = decodeURIComponent(encoded);
  } catch {
    // kept raw
  }
  const out: FileLinkTarget = { kind: 'remoteFile', path: normalizePath(decoded === '' ? '/' : decoded) };
  if (line !== undefined) out.line = line;
  if (column !== undefined) out.column = column;
  return out;
}

/** A path as typed in the output, made absolute; null when it cannot be (no home, no directory known). */
export function resolveRemotePath(text: string, context: PathContext): { path: string; fallbackPath?: string } | null {
  if (text.startsWith('/')) {
    const path = normalizePath(text);
    if (context.cwd) {
      const relative = normalizePath(`${context.cwd}/${text.slice(1)}`);
      if (relative !== path) return { path, fallbackPath: relative };
    }
    return { path };
  }
  if (text === '~' || text.startsWith('~/')) {
    if (!context.home) return null;
    return { path: normalizePath(`${context.home}/${text.slice(1)}`) };
  }
  if (!context.cwd) return null;
  return { path: normalizePath(`${context.cwd}/${text}`) };
}

/** What a token links to, or null when it is no link. */
export function classifyTerminalLink(text: string, context: PathContext): TerminalLink | null {
  if (/^https?:\/\//i.test(text)) return { kind: 'web', url: text };
  if (/^file:\/\//i.test(text)) return parseFileUri(text);
  const scheme = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(text);
  // A scheme with ":" right after a drive-like word such as "src:12" would be
  // a position; a URI scheme needs something that is not only digits after it.
  if (scheme?.[1] !== undefined && !/^[^:]+:\d+(:\d+)?$/.test(text)) {
    return SAFE_SCHEMES.has(scheme[1].toLowerCase()) ? { kind: 'web', url: text } : null;
  }
  const { path, line, column } = splitPosition(text);
  const resolved = resolveRemotePath(path, context);
  if (!resolved) return null;
  const out: FileLinkTarget = { kind: 'remoteFile', path: resolved.path };
  if (resolved.fallbackPath !== undefined) out.fallbackPath = resolved.fallbackPath;
  if (line !== undefined) out.line = line;
  if (column !== undefined) out.column = column;
  return out;
}

// Tokens not preceded by a word character, ":", "/", "@", "~", "." or "-":
// a file URI, an anchored path (optionally "~", "." or ".." before the first
// "/") with an optional position, or a bare relative path with at least one
// "/" ending in an extension, with an optional position.
const POSITION = String.raw`(?::\d+(?::\d+)?)?`;
export const FILE_LINK_REGEX = new RegExp(
  String.raw`(?<![\w:/@~.\-])(?:` +
    String.raw`file:\/\/[^\s"'<>|\\^` + '`' + String.raw`{}]+` +
    String.raw`|(?:~|\.{1,2})?\/[^\s"'<>|:]+` +
    POSITION +
    String.raw`|[\w.@+\-]+(?:\/[\w.@+\-]+)+\.[A-Za-z0-9]{1,8}` +
    POSITION +
    ')',
  'g',
);

/** Every file link in one logical line, with its range after trailing punctuation was trimmed. */
export function findLinks(line: string, context: PathContext): LinkMatch[] {
  const out: LinkMatch[] = [];
  for (const m of line.matchAll(FILE_LINK_REGEX)) {
    const text = trimTrailingNoise(m[0]);
    const link = classifyTerminalLink(text, context);
    if (!link) continue;
    const start = m.index ?? 0;
    out.push({ start, end: start + text.length, text, link });
  }
  return out;
}

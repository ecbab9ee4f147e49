// Addresses inside a rendered remote document: images pointed at the page's
// file route, and links sorted into page anchors, external addresses and
// remote paths. Pure.

/** The file route of the page: "/sftp-resource/" + session id + the path, each segment percent-encoded. */
export const FILE_ROUTE = '/sftp-resource/';

export function fileRouteAddress(sessionId: string, path: string): string {
  const segments = path.split('/').map((seg) => encodeURIComponent(seg));
  return `${FILE_ROUTE}${encodeURIComponent(sessionId)}${segments.join('/')}`;
}

/** The directory of a remote path ("/" for a file at the root). */
export function dirOf(path: string): string {
  const at = path.lastIndexOf('/');
  return at <= 0 ? '/' : path.slice(0, at);
}

/**
 * A relative path read against a directory: "." and empty segments
 * dropped, ".." removing the segment before (never above "/").
 */
export function resolveRemote(dir: string, relative: string): string {
  const out: string[] = [];
  for (const seg of `${dir}/${relative}`.split('/')) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..') out.pop();
    else out.push(seg);
  }
  return `/${out.join('/')}`;
}

const SCHEME = /^[a-zA-Z][a-zA-Z0-9+.-]*:/;

function decode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** An address without its query and fragment, percent-escapes decoded. */
function bareAddress(address: string): string {
  return decode(address.split(/[?#]/, 1)[0] ?? '');
}

/**
 * Where an image of a remote document is loaded from: http, https and data
 * addresses and addresses already on the file route stay; an absolute path
 * goes to the file route as it is, a relative one resolved against the
 * document's directory, with "?v=" and the viewer's token so that a rebuilt
 * viewer loads fresh bytes. Any other scheme loads nothing (null).
 */
export function imageAddress(src: string, doc: { sessionId: string; dir: string; token: string }): string | null {
  const s = src.trim();
  if (/^(?:https?:|data:)/i.test(s) || s.startsWith(FILE_ROUTE)) return s;
  if (SCHEME.test(s) || s.startsWith('//')) return null;
  const path = bareAddress(s);
  if (path === '') return null;
  const full = path.startsWith('/') ? path : resolveRemote(doc.dir, path);
  return `${fileRouteAddress(doc.sessionId, full)}?v=${doc.token}`;
}

/** The token of a mounted viewer: the time it was made, base 36. */
export function viewerToken(now: number = Date.now()): string {
  return now.toString(36);
}

export type DocLinkAction =
  | { kind: 'page' }
  | { kind: 'external'; url: string }
  | { kind: 'none' }
  | { kind: 'remote'; path: string; fallbackPath?: string };

const EXTERNAL_SCHEMES = new Set(['http:', 'https:', 'mailto:']);

/**
 * What a click on a link of a rendered remote document does: no address or
 * a "#" address is the page's; an address with a scheme opens outside when
 * it is http, https or mailto and does nothing otherwise; anything else is a
 * remote path — absolute ones tried as they are, with the same text read
 * against the document's directory as the fallback. Without a directory
 * (a document that is not a remote file) remote paths do nothing.
 */
export function classifyDocLink(href: string | null, dir: string | null): DocLinkAction {
  const h = (href ?? '').trim();
  if (h === '' || h.startsWith('#')) return { kind: 'page' };
  const scheme = SCHEME.exec(h)?.[0]?.toLowerCase();
  if (scheme) return EXTERNAL_SCHEMES.has(scheme) ? { kind: 'external', url: h } : { kind: 'none' };
  if (dir === null || h.startsWith('//')) return { kind: 'none' };
  const path = bareAddress(h);
  if (path === '') return { kind: 'page' };
  if (path.startsWith('/')) return { kind: 'remote', path, fallbackPath: resolveRemote(dir, path.slice(1)) };
  return { kind: 'remote', path: resolveRemote(dir, path) };
}

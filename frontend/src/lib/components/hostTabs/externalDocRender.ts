// How a fetched document is shown in its tab: the render mode follows the
// media type, else the address's extension; the body then becomes text to
// show or a note that there is no viewer for it.

export type DocRenderMode = 'markdown' | 'pdf' | 'html' | 'json' | 'text' | 'binary';

/** A document as its tab holds it. */
export interface FetchedDoc {
  /** The requested address. */
  url: string;
  finalUrl?: string;
  contentType?: string;
  /** Text, or Base64 when binary. */
  content: string;
  isBinary?: boolean;
}

/** What the tab's body shows. */
export type FetchedView =
  | { kind: 'text'; mode: DocRenderMode; text: string }
  | { kind: 'markdown'; text: string }
  | { kind: 'html'; text: string }
  | { kind: 'pdf'; base64: string }
  | { kind: 'unsupported'; contentType: string; size: number };

/** Bodies above this are shown as they came rather than re-indented. */
export const JSON_PRETTY_LIMIT = 512 * 1024;

/** The extension of an address's last path segment, lower case, without query or fragment. */
export function addressExtension(address: string): string {
  const path = address.split(/[?#]/, 1)[0] ?? '';
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

/** The render mode: the first rule that the media type or the extension satisfies. */
export function docRenderMode(contentType: string, address: string, isBinary: boolean): DocRenderMode {
  const type = contentType.trim().toLowerCase();
  const ext = addressExtension(address);
  if (type === 'text/markdown' || ext === 'md' || ext === 'markdown') return 'markdown';
  if (type === 'application/pdf' || ext === 'pdf') return 'pdf';
  if (type === 'text/html' || type === 'application/xhtml+xml' || ext === 'html' || ext === 'htm') return 'html';
  if (type === 'application/json' || type.endsWith('+json') || ext === 'json') return 'json';
  if (type.startsWith('text/') || type === 'application/javascript' || type === 'application/xml' || type.endsWith('+xml')) return 'text';
  return isBinary ? 'binary' : 'text';
}

function utf8Length(text: string): number {
  // Every UTF-16 unit is at most three bytes: skip the count when that cannot reach the limit.
  return text.length * 3 <= JSON_PRETTY_LIMIT ? text.length : new TextEncoder().encode(text).length;
}

/** JSON indented by two spaces; a body too large or not JSON as it came. */
export function prettyJson(body: string): string {
  if (utf8Length(body) > JSON_PRETTY_LIMIT) return body;
  try {
    return JSON.stringify(JSON.parse(body), null, 2);
  } catch {
    return body;
  }
}

/** The number of bytes a Base64 text decodes to. */
export function base64Size(body: string): number {
  const clean = body.replace(/\s+/g, '');
  const padding = clean.endsWith('==') ? 2 : clean.endsWith('=') ? 1 : 0;
  return Math.max(0, Math.floor((clean.length * 3) / 4) - padding);
}

/**
 * The choice point of the document tab: Markdown rendered, HTML in a frame,
 * a PDF sent as bytes drawn, JSON indented, other text as it is; anything
 * else binary gets the no-viewer note.
 */
export function renderFetched(doc: FetchedDoc): FetchedView {
  const contentType = doc.contentType ?? '';
  const binary = doc.isBinary === true;
  const mode = docRenderMode(contentType, doc.finalUrl || doc.url, binary);
  if (binary) return mode === 'pdf' ? { kind: 'pdf', base64: doc.content } : { kind: 'unsupported', contentType, size: base64Size(doc.content) };
  switch (mode) {
    case 'json':
      return { kind: 'text', mode, text: prettyJson(doc.content) };
    case 'markdown':
      return { kind: 'markdown', text: doc.content };
    case 'html':
      return { kind: 'html', text: doc.content };
    case 'pdf':
    case 'binary':
      return { kind: 'unsupported', contentType, size: doc.content.length };
    default:
      return { kind: 'text', mode, text: doc.content };
  }
}

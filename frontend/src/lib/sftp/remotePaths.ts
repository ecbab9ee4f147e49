// Remote (POSIX) path arithmetic for the file browser.

/** The path without trailing slashes ("/" stays "/"). */
export function trimSlashes(path: string): string {
  const t = path.replace(/\/+$/, '');
  return t === '' && path.startsWith('/') ? '/' : t;
}

/** The parent directory ("/" for an entry at the root; "/" for "/"). */
export function parentDir(path: string): string {
  const p = trimSlashes(path);
  const at = p.lastIndexOf('/');
  if (at <= 0) return p.startsWith('/') ? '/' : '.';
  return p.slice(0, at);
}

/** The last path segment ("/" for the root). */
export function baseName(path: string): string {
  const p = trimSlashes(path);
  if (p === '/') return '/';
  return p.slice(p.lastIndexOf('/') + 1);
}

/** `dir` joined with `name` by a single "/". */
export function joinPath(dir: string, name: string): string {
  const d = trimSlashes(dir);
  return d === '/' ? `/${name}` : `${d}/${name}`;
}

/** `path` is `dir` itself or lies below it, at a path-segment boundary. */
export function isAtOrBelow(path: string, dir: string): boolean {
  const p = trimSlashes(path);
  const d = trimSlashes(dir);
  if (p === d) return true;
  return d === '/' ? p.startsWith('/') : p.startsWith(`${d}/`);
}

/** Every ancestor directory of a path, outermost first, not the path itself. */
export function ancestors(path: string): string[] {
  const out: string[] = [];
  for (let dir = parentDir(path); ; dir = parentDir(dir)) {
    out.unshift(dir);
    if (dir === '/' || dir === '.' || dir === parentDir(dir)) break;
  }
  return out;
}

// Which icon a tree entry or an open file gets, and its colour.
//
// Colours come from the viewers' extension table; entries it does not name
// fall back on the listing's hint.

import { extensionInfo } from './fileExtensions';
import { namedFile, type NamedFile } from './namedFiles';
import { namedFolder, type NamedFolder } from './namedFolders';
import { trimSlashes } from './remotePaths';

export type Glyph = 'folder' | 'folder-link' | 'folder-home' | `folder-${NamedFolder}` | 'file' | 'image' | `file-${NamedFile}`;

export interface FileIcon {
  glyph: Glyph;
  color: string;
}

/** What the icon choice reads of an entry. */
export interface IconSubject {
  name: string;
  path: string;
  isDir: boolean;
  isSymlink?: boolean;
  mimeHint?: string;
}

export const FOLDER_COLOUR = '#e8c06d';
export const LINK_COLOUR = '#8b949e';
export const IMAGE_COLOUR = '#a074c4';
export const DEFAULT_COLOUR = '#6e7681';

const HINT_COLOURS: Readonly<Record<string, string>> = {
  image: IMAGE_COLOUR,
  code: '#8b949e',
  markdown: '#519aba',
  pdf: '#e63946',
  html: '#e44d26',
};

/** The lower-cased text from the last "." on (".gz" for "a.tar.gz"); "" without one. */
function lastExtension(name: string): string {
  const at = name.lastIndexOf('.');
  return at === -1 ? '' : name.slice(at).toLowerCase();
}

function folderGlyph(entry: IconSubject, homeDir: string): Glyph {
  if (entry.isSymlink) return 'folder-link';
  if (homeDir !== '' && trimSlashes(entry.path) === trimSlashes(homeDir)) return 'folder-home';
  const named = namedFolder(entry.name);
  return named ? `folder-${named}` : 'folder';
}

/**
 * The icon of an entry: folders by kind and name; files by full name or
 * extension, else an image glyph for images (never for a link to a file),
 * else the plain file glyph.
 */
export function iconFor(entry: IconSubject, homeDir = ''): FileIcon {
  if (entry.isDir) return { glyph: folderGlyph(entry, homeDir), color: FOLDER_COLOUR };
  const info = extensionInfo(entry.name);
  const link = entry.isSymlink === true;
  const image = !link && (entry.mimeHint === 'image' || info?.viewer === 'image');
  const named = namedFile(entry.name, lastExtension(entry.name));
  const glyph: Glyph = named ? `file-${named}` : image ? 'image' : 'file';
  const byExt = info?.color;
  const hint = entry.mimeHint ?? '';
  const byHint = Object.hasOwn(HINT_COLOURS, hint) ? HINT_COLOURS[hint] : undefined;
  const color = byExt ?? (link ? LINK_COLOUR : image ? IMAGE_COLOUR : (byHint ?? DEFAULT_COLOUR));
  return { glyph, color };
}

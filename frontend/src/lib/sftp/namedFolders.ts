// Folders with an icon of their own, by lower-cased name.

export type NamedFolder =
  | 'git'
  | 'ci'
  | 'docs'
  | 'internal'
  | 'library'
  | 'node'
  | 'test'
  | 'editor'
  | 'source'
  | 'application'
  | 'public'
  | 'docker'
  | 'images'
  | 'video'
  | 'trash';

const FOLDERS: Readonly<Record<string, NamedFolder>> = {
  '.git': 'git',
  '.ci': 'ci',
  doc: 'docs',
  docs: 'docs',
  internal: 'internal',
  pkg: 'library',
  lib: 'library',
  node_modules: 'node',
  test: 'test',
  tests: 'test',
  '.vscode': 'editor',
  src: 'source',
  bin: 'application',
  public: 'public',
  html: 'public',
  docker: 'docker',
  images: 'images',
  pictures: 'images',
  videos: 'video',
  trash: 'trash',
  deleted: 'trash',
  '.deleted': 'trash',
};

export function namedFolder(name: string): NamedFolder | null {
  const key = name.toLowerCase();
  return Object.hasOwn(FOLDERS, key) ? (FOLDERS[key] as NamedFolder) : null;
}

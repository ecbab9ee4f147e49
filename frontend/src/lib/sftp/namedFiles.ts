// Files with an icon of their own: a few full names (lower-cased) and two
// extensions.

export type NamedFile = 'claude' | 'gemini' | 'make' | 'task' | 'css' | 'svelte';

const NAMES: Readonly<Record<string, NamedFile>> = {
  'claude.md': 'claude',
  'gemini.md': 'gemini',
  makefile: 'make',
  'taskfile.yml': 'task',
  'taskfile.yaml': 'task',
};

const EXTENSIONS: Readonly<Record<string, NamedFile>> = {
  '.css': 'css',
  '.svelte': 'svelte',
};

export function namedFile(name: string, ext: string): NamedFile | null {
  const key = name.toLowerCase();
  if (Object.hasOwn(NAMES, key)) return NAMES[key] as NamedFile;
  return Object.hasOwn(EXTENSIONS, ext) ? (EXTENSIONS[ext] as NamedFile) : null;
}

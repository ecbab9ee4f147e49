// Files with an icon of their own: a few full names (lower-cased) and two
// extensions.

export type SpecialFile = 'claude' | 'gemini' | 'make' | 'task' | 'css' | 'svelte';

const NAMES: Readonly<Record<string, SpecialFile>> = {
  'claude.md': 'claude',
  'gemini.md': 'gemini',
  makefile: 'make',
  'taskfile.yml': 'task',
  'taskfile.yaml': 'task',
};

const EXTENSIONS: Readonly<Record<string, SpecialFile>> = {
  '.css': 'css',
  '.svelte': 'svelte',
};

export function specialFile(name: string, ext: string): SpecialFile | null {
  const key = name.toLowerCase();
  if (Object.hasOwn(NAMES, key)) return NAMES[key] as SpecialFile;
  return Object.hasOwn(EXTENSIONS, ext) ? (EXTENSIONS[ext] as SpecialFile) : null;
}

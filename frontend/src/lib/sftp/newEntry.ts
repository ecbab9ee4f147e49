// Names for new files and folders made in the tree.

import { joinPath } from './remotePaths';

export type NameProblem = { key: 'sftp.nameInvalid' } | { key: 'sftp.nameExists'; name: string };

/** A name that cannot be one path segment: it holds "/" or NUL, or is "." or "..". */
export function isInvalidName(name: string): boolean {
  return name.includes('/') || name.includes('\0') || name === '.' || name === '..';
}

/**
 * Why a (trimmed) name cannot be made in a directory holding `existing`, or
 * null when it can. Existing names compare exactly, so "Notes" may sit next
 * to "notes".
 */
export function checkNewName(name: string, existing: readonly string[]): NameProblem | null {
  if (isInvalidName(name)) return { key: 'sftp.nameInvalid' };
  if (existing.includes(name)) return { key: 'sftp.nameExists', name };
  return null;
}

/** The path of a new entry typed into a directory, or null when the name is blank (the row cancels). */
export function newEntryPath(dir: string, typed: string): string | null {
  const name = typed.trim();
  return name === '' ? null : joinPath(dir, name);
}

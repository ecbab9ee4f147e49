// The keyboard rules of the file editor: which key presses are Save and
// Select all, and whether a press belongs to a given editor. Only the
// structure of events and elements is read, so the rules run without a DOM.

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  defaultPrevented: boolean;
}

/** An element as far as these rules look at it. */
export interface ElementLike {
  closest(selector: string): unknown;
}

/** Ctrl or Cmd with the letter, without Alt or Shift, not handled by anyone yet. */
function modLetter(e: KeyPress, letter: string): boolean {
  return (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && !e.defaultPrevented && e.key.toLowerCase() === letter;
}

export function isSaveKey(e: KeyPress): boolean {
  return modLetter(e, 's');
}

export function isSelectAllKey(e: KeyPress): boolean {
  return modLetter(e, 'a');
}

const TEXT_FIELD = 'input, textarea, select';
const EDITABLE = '[contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"]';

/** The press happened in a form field or in an editable element. */
export function inTextField(target: ElementLike | null): boolean {
  return target !== null && (target.closest(TEXT_FIELD) !== null || target.closest(EDITABLE) !== null);
}

/**
 * Whether a Save press is this editor's to take: not typed into a form field,
 * nor into an editable element other than this editor's own surface.
 */
export function saveTargetsEditor(target: ElementLike | null, editorRoot: unknown): boolean {
  if (target === null) return true;
  if (target.closest(TEXT_FIELD) !== null) return false;
  const editable = target.closest(EDITABLE);
  return editable === null || target.closest('.cm-editor') === editorRoot;
}

/**
 * The editor state a Save press needs: on screen, in edit mode, with Save As
 * closed and no save running.
 */
export function saveAllowed(s: { onScreen: boolean; editing: boolean; saveAsOpen: boolean; saving: boolean }): boolean {
  return s.onScreen && s.editing && !s.saveAsOpen && !s.saving;
}

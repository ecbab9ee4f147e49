// One open file in the code editor: edit mode, dirty tracking, saving with
// the conflict check, Save As. The editor surface and the backend are
// handed in, so the flow runs the same under a real editor and in tests.
//
// The text of the file as last read (`loaded`) is what the editor shows
// outside edit mode and what Cancel puts back. An edit remembers the file
// it started from (time, size and text); a save first reads the file again
// and raises a conflict when the server's copy differs, rather than
// overwriting somebody else's change.

import type { FileContent } from '../bridge/models';
import { parseBridgeError } from '../errors';
import { changedOnServer, snapshotOf, type FileSnapshot } from './fileViewer';

/** The editor as the session drives it. */
export interface EditorSurface {
  text(): string;
  /** Replaces the whole document as the program (never marks it edited). */
  replace(text: string): void;
  /** One switch for "editable" and "read-only". */
  setEditable(on: boolean): void;
  focus(): void;
}

export interface SaveBackend {
  read(path: string): Promise<FileContent>;
  write(path: string, text: string): Promise<void>;
}

export type SaveError = { kind: 'permission' } | { kind: 'failed'; message: string };

export interface FileEditorOptions {
  path: string;
  content: FileContent;
  backend: SaveBackend;
  surface: EditorSurface;
  /** The file gained or lost unsaved edits. */
  onDirty?: (dirty: boolean) => void;
  /** The server's copy after a save, or the one taken on "Reload from server". */
  onSaved?: (content: FileContent) => void;
}

/** Whether a failed write was refused for lack of permission. */
export function isPermissionDenied(error: unknown): boolean {
  const parsed = parseBridgeError(error);
  return parsed.code === 'SFTP_002' || /permission denied/i.test(`${parsed.message} ${String(error instanceof Error ? error.message : error)}`);
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

export class FileEditorSession {
  editing = $state(false);
  dirty = $state(false);
  saving = $state(false);
  /** The server's copy changed since the edit started; the user chooses. */
  conflict = $state(false);
  saveAsOpen = $state(false);
  saveAsPath = $state('');
  error = $state<SaveError | null>(null);

  readonly path: string;
  #loaded: FileContent;
  #baseline: FileSnapshot | null = null;
  /** The server's copy read by the conflict check. */
  #server: FileContent | null = null;
  readonly #o: FileEditorOptions;

  constructor(options: FileEditorOptions) {
    this.#o = options;
    this.path = options.path;
    this.#loaded = options.content;
  }

  get loaded(): FileContent {
    return this.#loaded;
  }

  /** New content from outside: shown and locked, unless an edit is going on (then ignored). */
  setContent(content: FileContent): void {
    if (this.editing || content === this.#loaded) return;
    this.#loaded = content;
    this.#o.surface.replace(content.content);
    this.#o.surface.setEditable(false);
  }

  enterEdit(): void {
    if (this.editing) return;
    this.#baseline = snapshotOf(this.#loaded);
    this.editing = true;
    this.#setDirty(false);
    this.#o.surface.setEditable(true);
    this.#o.surface.focus();
  }

  /** The user changed the document (typing, pasting, deleting, undoing). */
  edited(): void {
    if (this.editing) this.#setDirty(true);
  }

  cancel(): void {
    if (this.saving) return;
    this.#leaveEdit();
    this.#o.surface.replace(this.#loaded.content);
  }

  /** Reads the file again and writes, unless the server's copy changed meanwhile. */
  async save(): Promise<void> {
    if (!this.editing || this.saving || this.saveAsOpen) return;
    this.saving = true;
    this.error = null;
    try {
      if (this.#baseline) {
        let server: FileContent | null = null;
        try {
          server = await this.#o.backend.read(this.path);
        } catch {
          // Nothing to compare with: the save goes ahead.
        }
        if (server && changedOnServer(this.#baseline, server)) {
          this.#server = server;
          this.conflict = true;
          return;
        }
      }
      await this.#write();
    } finally {
      this.saving = false;
    }
  }

  /** Conflict: write anyway. */
  async overwrite(): Promise<void> {
    if (!this.conflict || this.saving) return;
    this.conflict = false;
    this.saving = true;
    try {
      await this.#write();
    } finally {
      this.saving = false;
    }
  }

  /** Conflict: drop the edits and show the server's copy. */
  reloadFromServer(): void {
    const server = this.#server;
    if (!this.conflict || this.saving || !server) return;
    this.#loaded = server;
    this.#leaveEdit();
    this.#o.surface.replace(server.content);
    this.#o.onSaved?.(server);
  }

  /** Conflict: close the bar and go on editing. */
  dismissConflict(): void {
    if (this.saving) return;
    this.conflict = false;
    this.#server = null;
  }

  openSaveAs(path = this.path): void {
    this.saveAsOpen = true;
    this.saveAsPath = path;
  }

  closeSaveAs(): void {
    if (this.saving) return;
    this.saveAsOpen = false;
    this.error = null;
  }

  /**
   * Writes the document to the Save As path. The open file keeps its own
   * path, so the editor shows that file's text again afterwards.
   */
  async saveAs(): Promise<void> {
    const target = this.saveAsPath.trim();
    if (!this.saveAsOpen || target === '' || this.saving) return;
    this.saving = true;
    this.error = null;
    try {
      await this.#o.backend.write(target, this.#o.surface.text());
    } catch (e) {
      this.error = { kind: 'failed', message: parseBridgeError(e).message };
      return;
    } finally {
      this.saving = false;
    }
    this.#leaveEdit();
    this.#o.surface.replace(this.#loaded.content);
  }

  async #write(): Promise<void> {
    const text = this.#o.surface.text();
    try {
      await this.#o.backend.write(this.path, text);
    } catch (e) {
      if (isPermissionDenied(e)) {
        this.error = { kind: 'permission' };
        this.openSaveAs(this.path);
      } else {
        this.error = { kind: 'failed', message: parseBridgeError(e).message };
      }
      return;
    }
    let after: FileContent;
    try {
      after = await this.#o.backend.read(this.path);
      // Grown past the read limit: the text just written is still the file's.
      if (after.encoding !== 'utf8' || after.truncated) after = { ...after, content: text, encoding: 'utf8', truncated: false };
    } catch {
      // Written but not read back: what was written is the copy, its time unknown.
      after = { ...this.#loaded, content: text, encoding: 'utf8', size: utf8Length(text), truncated: false, modTime: '' };
    }
    this.#loaded = after;
    this.#leaveEdit();
    if (after.content !== text) this.#o.surface.replace(after.content);
    this.#o.onSaved?.(after);
  }

  #leaveEdit(): void {
    this.editing = false;
    this.conflict = false;
    this.#server = null;
    this.saveAsOpen = false;
    this.error = null;
    this.#baseline = null;
    this.#setDirty(false);
    this.#o.surface.setEditable(false);
  }

  #setDirty(dirty: boolean): void {
    this.dirty = dirty;
    this.#o.onDirty?.(dirty);
  }
}

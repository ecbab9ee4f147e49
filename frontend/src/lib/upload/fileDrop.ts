// Where a drop of local files goes, and what the user is asked about it.
// Pure rules: no bridge, no DOM, no stores.

import type { SkippedEntry, UploadEntry } from '../bridge/models';

/** "files:dropped": local paths and the marked element they landed on. */
export interface DroppedFiles {
  paths: string[];
  targetId: string;
  targetClass: string[];
  /** The element's attributes by their full names ("data-drop-kind"). */
  attributes: Record<string, string>;
}

/** A terminal (by its tab) or a directory of the file tree (on a session). */
export type DropTarget = { kind: 'terminal'; tabId: string } | { kind: 'files'; sessionId: string; dir: string };

export type DropKind = DropTarget['kind'];

/** What a drop resolved to: the session and the remote directory the files go into. */
export interface Destination {
  kind: DropKind;
  sessionId: string;
  dir: string;
}

/** An upload plan; `E` carries whatever the runner needs per file beyond the entry. */
export interface PlanOf<E extends UploadEntry = UploadEntry> {
  /** Directories to create, parents before children. */
  dirs: string[];
  files: E[];
  skipped: SkippedEntry[];
  totalBytes: number;
}

type Attributes = Readonly<Record<string, string | null | undefined>>;

function attr(attributes: Attributes, name: string): string {
  const value = attributes[name];
  return typeof value === 'string' ? value : '';
}

/** The target named by an element's drop attributes; null when it takes nothing. */
export function dropTargetOf(attributes: Attributes | null | undefined): DropTarget | null {
  if (!attributes) return null;
  switch (attr(attributes, 'data-drop-kind')) {
    case 'terminal': {
      const tabId = attr(attributes, 'data-drop-tab');
      return tabId ? { kind: 'terminal', tabId } : null;
    }
    case 'files': {
      const sessionId = attr(attributes, 'data-drop-ssh');
      const dir = attr(attributes, 'data-drop-dir');
      return sessionId && dir ? { kind: 'files', sessionId, dir } : null;
    }
    default:
      return null;
  }
}

function isStringArray(x: unknown): x is string[] {
  return Array.isArray(x) && x.every((s) => typeof s === 'string');
}

/** The "files:dropped" payload, or null when it is not one. */
export function readDroppedFiles(data: unknown): DroppedFiles | null {
  if (typeof data !== 'object' || data === null) return null;
  const d = data as Record<string, unknown>;
  if (!isStringArray(d.paths)) return null;
  const attributes: Record<string, string> = {};
  if (typeof d.attributes === 'object' && d.attributes !== null) {
    for (const [k, v] of Object.entries(d.attributes)) if (typeof v === 'string') attributes[k] = v;
  }
  return {
    paths: d.paths,
    targetId: typeof d.targetId === 'string' ? d.targetId : '',
    targetClass: isStringArray(d.targetClass) ? d.targetClass : [],
    attributes,
  };
}

/** The last segment of a local or remote path ("/" and "\" both separate). */
export function baseName(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return trimmed.slice(cut + 1);
}

/** The plans of several dropped paths as one: a directory named twice is created once. */
export function mergePlans<E extends UploadEntry>(plans: ReadonlyArray<PlanOf<E>>): PlanOf<E> {
  const dirs: string[] = [];
  const seen = new Set<string>();
  const merged: PlanOf<E> = { dirs, files: [], skipped: [], totalBytes: 0 };
  for (const plan of plans) {
    for (const dir of plan.dirs) {
      if (seen.has(dir)) continue;
      seen.add(dir);
      dirs.push(dir);
    }
    merged.files.push(...plan.files);
    merged.skipped.push(...plan.skipped);
    merged.totalBytes += plan.totalBytes;
  }
  return merged;
}

/** File names listed by name in the confirmation; the rest are counted. */
export const CONFIRM_LISTED = 8;

export interface DropConfirmation {
  kind: DropKind;
  dir: string;
  /** Files to send. */
  n: number;
  /** Base names of the first files. */
  names: string[];
  /** Files beyond the listed names. */
  more: number;
  skipped: number;
}

export function dropConfirmation(destination: Destination, plan: PlanOf): DropConfirmation {
  const names = plan.files.slice(0, CONFIRM_LISTED).map((f) => baseName(f.localPath));
  return {
    kind: destination.kind,
    dir: destination.dir,
    n: plan.files.length,
    names,
    more: plan.files.length - names.length,
    skipped: plan.skipped.length,
  };
}

type Translate = (key: string, values?: Readonly<Record<string, string | number>>) => string;

export function confirmationMessage(c: DropConfirmation, t: Translate): string {
  return t(c.kind === 'terminal' ? 'drop.message' : 'drop.messageDir', { n: c.n, dir: c.dir });
}

/** The list under the message: names, then how many more, then how many were skipped. */
export function confirmationDetails(c: DropConfirmation, t: Translate): string[] {
  const lines = [...c.names];
  if (c.more > 0) lines.push(t('upload.andMore', { n: c.more }));
  if (c.skipped > 0) lines.push(t('upload.skippedCount', { n: c.skipped }));
  return lines;
}

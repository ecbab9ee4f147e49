// The questions about files that already exist on the server, one at a time.
// Pure: each answer yields the next state.

import type { UploadEntry } from '../bridge/models';

export interface ConflictState<E extends UploadEntry = UploadEntry> {
  /** Files still to decide, in order; the first is the one asked about. */
  pending: E[];
  overwrite: E[];
  skip: E[];
  cancelled: boolean;
}

export type ConflictAnswer = 'overwrite' | 'skip' | 'overwriteAll' | 'skipAll' | 'cancel';

/** The questions a plan raises: one per file that already exists. */
export function startConflicts<E extends UploadEntry>(files: readonly E[]): ConflictState<E> {
  return { pending: files.filter((f) => f.exists), overwrite: [], skip: [], cancelled: false };
}

/** Whether there is nothing more to ask. */
export function conflictsDone(state: ConflictState): boolean {
  return state.cancelled || state.pending.length === 0;
}

export function answerConflict<E extends UploadEntry>(state: ConflictState<E>, answer: ConflictAnswer): ConflictState<E> {
  if (conflictsDone(state)) return state;
  const [asked, ...rest] = state.pending as [E, ...E[]];
  switch (answer) {
    case 'overwrite':
      return { ...state, pending: rest, overwrite: [...state.overwrite, asked] };
    case 'skip':
      return { ...state, pending: rest, skip: [...state.skip, asked] };
    case 'overwriteAll':
      return { ...state, pending: [], overwrite: [...state.overwrite, ...state.pending] };
    case 'skipAll':
      return { ...state, pending: [], skip: [...state.skip, ...state.pending] };
    case 'cancel':
      return { ...state, cancelled: true };
  }
}

/** What gets uploaded: every planned file but the skipped ones; nothing after a cancel. */
export function filesToUpload<E extends UploadEntry>(files: readonly E[], state: ConflictState<E>): E[] {
  if (state.cancelled) return [];
  const skipped = new Set(state.skip);
  return files.filter((f) => !skipped.has(f));
}

import { describe, expect, it } from 'vitest';
import type { UploadEntry } from '../bridge/models';
import { answerConflict, conflictsDone, filesToUpload, startConflicts, type ConflictAnswer } from './uploadConflicts';

function plan(): UploadEntry[] {
  // Seven files, five of them already on the server (c1…c5).
  const names = ['new1', 'c1', 'c2', 'new2', 'c3', 'c4', 'c5'];
  return names.map((n) => ({ localPath: `/l/${n}`, remotePath: `/r/${n}`, size: 1, exists: n.startsWith('c') }));
}

/** Answers in turn until nothing is left to ask; the names uploaded. */
function run(answers: ConflictAnswer[]): { asked: string[]; uploaded: string[] } {
  const files = plan();
  let state = startConflicts(files);
  const asked: string[] = [];
  for (const answer of answers) {
    if (conflictsDone(state)) break;
    asked.push(state.pending[0]!.localPath.slice(3));
    state = answerConflict(state, answer);
  }
  expect(conflictsDone(state)).toBe(true);
  return { asked, uploaded: filesToUpload(files, state).map((f) => f.localPath.slice(3)) };
}

describe('conflict questions', () => {
  it.each<[string, ConflictAnswer[], string[], string[]]>([
    ['skip all on the second, the first overwritten', ['overwrite', 'skipAll'], ['c1', 'c2'], ['new1', 'c1', 'new2']],
    ['skip all on the second, the first skipped', ['skip', 'skipAll'], ['c1', 'c2'], ['new1', 'new2']],
    ['overwrite all on the third', ['skip', 'overwrite', 'overwriteAll'], ['c1', 'c2', 'c3'], ['new1', 'c2', 'new2', 'c3', 'c4', 'c5']],
    ['one answer each', ['overwrite', 'skip', 'skip', 'overwrite', 'skip'], ['c1', 'c2', 'c3', 'c4', 'c5'], ['new1', 'c1', 'new2', 'c4']],
    ['cancel after three answers uploads nothing', ['overwrite', 'overwrite', 'skip', 'cancel'], ['c1', 'c2', 'c3', 'c4'], []],
  ])('%s', (_, answers, asked, uploaded) => {
    expect(run(answers)).toEqual({ asked, uploaded });
  });

  it('a plan without existing files asks nothing', () => {
    const files = plan().filter((f) => !f.exists);
    const state = startConflicts(files);
    expect(conflictsDone(state)).toBe(true);
    expect(filesToUpload(files, state)).toEqual(files);
  });
});

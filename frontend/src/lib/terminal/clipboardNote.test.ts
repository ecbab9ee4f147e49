import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createClipboardNote, noteDuration, type ClipboardNoteKind, type ClipboardNoteState } from './clipboardNote';

describe('noteDuration', () => {
  it.each<[ClipboardNoteKind, number]>([
    ['copied', 1400],
    ['copyFailed', 3000],
    ['pasteEmpty', 3000],
    ['pasteFailed', 3000],
  ])('%s stays %s ms', (kind, ms) => {
    expect(noteDuration(kind)).toBe(ms);
  });
});

describe('createClipboardNote', () => {
  let shown: (ClipboardNoteState | null)[];
  beforeEach(() => {
    vi.useFakeTimers();
    shown = [];
  });
  afterEach(() => vi.useRealTimers());

  it('expires a copied badge after 1400 ms', () => {
    const note = createClipboardNote((n) => shown.push(n));
    note.show('copied', 12);
    vi.advanceTimersByTime(1399);
    expect(shown).toEqual([{ kind: 'copied', n: 12 }]);
    vi.advanceTimersByTime(1);
    expect(shown).toEqual([{ kind: 'copied', n: 12 }, null]);
  });

  it('a new badge replaces the old one and restarts the timer', () => {
    const note = createClipboardNote((n) => shown.push(n));
    note.show('copied', 3);
    vi.advanceTimersByTime(1000);
    note.show('pasteFailed');
    vi.advanceTimersByTime(2999);
    expect(shown).toEqual([{ kind: 'copied', n: 3 }, { kind: 'pasteFailed', n: 0 }]);
    vi.advanceTimersByTime(1);
    expect(shown.at(-1)).toBeNull();
    expect(shown).toHaveLength(3);
  });

  it('clear hides at once and cancels the timer', () => {
    const note = createClipboardNote((n) => shown.push(n));
    note.show('pasteEmpty');
    note.clear();
    vi.advanceTimersByTime(5000);
    expect(shown).toEqual([{ kind: 'pasteEmpty', n: 0 }, null]);
  });
});

// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { SftpStore } from './sftpStore.svelte';
import { UnsavedPreviews } from './unsavedPreviews';

describe('unsaved files', () => {
  it('counts the browsers dirty files and the file tabs holding edits, per session and in all', () => {
    const browsers = new SftpStore();
    browsers.init('a', '/');
    browsers.openPreview('a', '/a/one.txt', true);
    browsers.openPreview('a', '/a/two.txt', true);
    browsers.markDirty('a', '/a/one.txt', true);
    const unsaved = new UnsavedPreviews(browsers);
    unsaved.set('tab-1', { sessionId: 'b', path: '/b/conf' });
    unsaved.set('tab-2', { sessionId: 'a', path: '/a/one.txt' });
    unsaved.set('tab-3', null);
    expect(unsaved.paths('a')).toEqual(['/a/one.txt', '/a/one.txt']);
    expect(unsaved.paths('b')).toEqual(['/b/conf']);
    expect(unsaved.count()).toBe(3);
    unsaved.set('tab-1', null);
    expect(unsaved.count()).toBe(2);
  });
});

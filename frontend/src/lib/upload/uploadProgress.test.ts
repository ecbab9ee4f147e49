import { describe, expect, it } from 'vitest';
import { fileNumber, formatSize, initialProgress, progressPercent, readProgress, type UploadProgressEvent } from './uploadProgress';

const p = (done: number, total: number, bytes: number, totalBytes: number): UploadProgressEvent => ({ done, total, bytes, totalBytes, current: '/l/a' });

describe('progressPercent', () => {
  it.each([
    ['three empty files, none done', p(0, 3, 0, 0), 0],
    ['three empty files, one done', p(1, 3, 0, 0), 33],
    ['three empty files, two done', p(2, 3, 0, 0), 67],
    ['three empty files, all done', p(3, 3, 0, 0), 100],
    ['a single file whose bytes arrive before it counts as done', p(0, 1, 512, 1024), 50],
    ['bytes, not files, once there are bytes to send', p(2, 3, 10, 1000), 1],
    ['a server reporting more bytes than the total', p(1, 1, 5000, 1000), 100],
    ['nothing to send at all', p(0, 0, 0, 0), 0],
  ])('%s', (_, progress, percent) => {
    expect(progressPercent(progress)).toBe(percent);
  });
});

describe('fileNumber', () => {
  it.each([
    ['a single file has no "File n of"', p(0, 1, 0, 0), null],
    ['the first of three', p(0, 3, 0, 0), 1],
    ['the number never passes the total', p(3, 3, 0, 0), 3],
  ])('%s', (_, progress, n) => expect(fileNumber(progress)).toBe(n));
});

describe('formatSize', () => {
  it.each([
    [0, {}, '0 B'],
    [1023, {}, '1023 B'],
    [1024, {}, '1.0 KB'],
    [1536, {}, '1.5 KB'],
    [1024 * 1024 - 1, {}, '1024.0 KB'],
    [5 * 1024 * 1024, {}, '5.0 MB'],
    [3 * 1024 ** 3, {}, '3072.0 MB'],
    [3 * 1024 ** 3, { gb: true }, '3.00 GB'],
    [1.25 * 1024 ** 3, { gb: true }, '1.25 GB'],
  ])('%d bytes %o → %s', (bytes, options, text) => expect(formatSize(bytes, options)).toBe(text));
});

describe('readProgress and initialProgress', () => {
  it('reads the event and ignores what is not one', () => {
    expect(readProgress({ done: 1, total: 2, bytes: 3, totalBytes: 4, current: '/x' })).toEqual({ done: 1, total: 2, bytes: 3, totalBytes: 4, current: '/x' });
    expect(readProgress({ bytes: 3 })).toBeNull();
  });

  it('starts with nothing sent, the summed sizes and the first file', () => {
    const files = [
      { localPath: '/l/a', remotePath: '/r/a', size: 10, exists: false },
      { localPath: '/l/b', remotePath: '/r/b', size: 5, exists: true },
    ];
    expect(initialProgress(files)).toEqual({ done: 0, total: 2, bytes: 0, totalBytes: 15, current: '/l/a' });
  });
});

import { describe, expect, it } from 'vitest';
import type { FileContent } from '../bridge/models';
import { extensionOf, FILE_EXTENSIONS } from './fileExtensions';
import { changedOnServer, countLines, formatSize, isWritable, resolveViewer, viewerBadge, type FileSnapshot, type ViewerKind } from './fileViewer';
import { KNOWN_FILE_NAMES } from './knownFileNames';

const utf8 = { encoding: 'utf8' };
const base64 = { encoding: 'base64' };
const metadata = { encoding: '' };

describe('resolveViewer', () => {
  it.each<[string, string, { encoding: string } | null, string, ViewerKind]>([
    ['a log goes to the follower, not the editor', 'error.log', utf8, 'code', { kind: 'log' }],
    ['the log rule ignores case', 'SYSLOG.LOG', utf8, '', { kind: 'log' }],
    ['a rotated log is text, not followed', 'x.log.1', utf8, '', { kind: 'code', language: 'text', canEdit: true }],
    ['an extension-less text file is editable text', 'VERSION', utf8, '', { kind: 'code', language: 'text', canEdit: true }],
    ['an unknown file with binary content is binary', 'blob', base64, '', { kind: 'binary' }],
    ['an unknown file not read is binary', 'blob', metadata, '', { kind: 'binary' }],
    ['known names are case-sensitive', 'Makefile', utf8, '', { kind: 'code', language: 'makefile', canEdit: true }],
    ['a name only like a known one goes by extension', 'MAKEFILE', utf8, '', { kind: 'code', language: 'text', canEdit: true }],
    ['README is markdown', 'README', utf8, '', { kind: 'markdown', canEdit: true }],
    ['a lock file is read-only', 'package-lock.json', utf8, '', { kind: 'code', language: 'json', canEdit: false }],
    ['code rows are editable when they say so', 'main.go', utf8, 'code', { kind: 'code', language: 'go', canEdit: true }],
    ['keys are read-only', 'id_ed25519.pub', utf8, '', { kind: 'code', language: 'text', canEdit: false }],
    ['the extension is looked up in lower case', 'MAIN.PY', utf8, '', { kind: 'code', language: 'python', canEdit: true }],
    ['a PDF read as base64', 'doc.pdf', base64, 'pdf', { kind: 'pdf' }],
    ['a PDF given as facts only', 'doc.pdf', metadata, 'pdf', { kind: 'pdf' }],
    ['a compound archive extension', 'site.tar.gz', base64, 'binary', { kind: 'archive' }],
    ['base64 with an image hint is an image', 'photo', base64, 'image', { kind: 'image', canEditSource: false }],
    ['an SVG read as base64 keeps its editable source', 'logo.svg', base64, 'image', { kind: 'image', canEditSource: true }],
    ['base64 content named like code is binary', 'main.go', base64, 'binary', { kind: 'binary' }],
    ['the name wins over the hint for text', 'notes.md', utf8, 'code', { kind: 'markdown', canEdit: true }],
    ['an html hint is editable html', 'page', utf8, 'html', { kind: 'code', language: 'html', canEdit: true }],
    ['a markdown hint without a name rule', 'notes', utf8, 'markdown', { kind: 'markdown', canEdit: true }],
    ['a pdf hint without a name rule', 'scan', metadata, 'pdf', { kind: 'pdf' }],
    ['nothing read yet and nothing known', 'blob', null, '', { kind: 'binary' }],
  ])('%s', (_why, name, content, hint, expected) => {
    expect(resolveViewer(name, content, hint)).toEqual(expected);
  });
});

describe('the name tables', () => {
  it('extensions: compound ones whole, otherwise from the last dot', () => {
    expect([extensionOf('a.TAR.GZ'), extensionOf('a.tar.bz2'), extensionOf('.env'), extensionOf('x.log.1'), extensionOf('VERSION')]).toEqual([
      '.tar.gz',
      '.tar.bz2',
      '.env',
      '.1',
      '',
    ]);
  });

  it('every code row and known name names a language', () => {
    const missing = [
      ...Object.entries(FILE_EXTENSIONS).filter(([, row]) => row.viewer === 'code' && !row.language),
      ...Object.entries(KNOWN_FILE_NAMES).filter(([, row]) => !row.language),
    ].map(([key]) => key);
    expect(missing).toEqual([]);
  });
});

describe('information bar', () => {
  it.each<[string, () => unknown, unknown]>([
    ['bytes', () => formatSize(512), '512 B'],
    ['kilobytes below 1 MiB', () => formatSize(1536), '1.5 KB'],
    ['1 MiB is megabytes', () => formatSize(1024 * 1024), '1.0 MB'],
    ['a trailing line feed starts a line', () => countLines('a\nb\n'), 3],
    ['an empty file is one line', () => countLines(''), 1],
    ['badge of code is its language', () => viewerBadge({ kind: 'code', language: 'go', canEdit: true }, false), 'go'],
    ['badge of a file that was not read', () => viewerBadge({ kind: 'code', language: 'go', canEdit: true }, true), 'binary'],
    ['badge of a PDF', () => viewerBadge({ kind: 'pdf' }, false), 'PDF'],
  ])('%s', (_why, run, expected) => {
    expect(run()).toEqual(expected);
  });

  it.each<[string | undefined, boolean]>([
    ['-rw-r--r--', true],
    ['-r--r--r--', false],
    ['-r-xrwxrwx', false],
    ['', true],
    [undefined, true],
    ['rw', true],
  ])('mode %j is writable: %s', (mode, expected) => {
    expect(isWritable(mode)).toBe(expected);
  });
});

describe('changedOnServer', () => {
  const T = '2026-03-01T10:00:00Z';
  const base: FileSnapshot = { modTime: T, size: 5, text: 'hello' };
  const server = (over: Partial<FileContent>): FileContent => ({
    path: '/f',
    content: 'hello',
    encoding: 'utf8',
    size: 5,
    truncated: false,
    modTime: T,
    accessTime: '',
    mimeHint: 'code',
    ...over,
  });

  it.each<[string, FileSnapshot, Partial<FileContent>, boolean]>([
    ['unchanged', base, {}, false],
    ['a newer modification time', base, { modTime: '2026-03-01T10:00:01Z' }, true],
    ['same second, same size, other text', base, { content: 'jello' }, true],
    ['same second, other size', base, { content: 'hello!', size: 6 }, true],
    ['no time reported: the text still decides', base, { modTime: '', content: 'jello' }, true],
    ['no time reported, same text', base, { modTime: '' }, false],
    ['grown past the read limit', base, { content: '', encoding: '', truncated: true, size: 5 }, false],
    ['grown past the read limit, time unknown', { ...base, modTime: '' }, { content: '', encoding: '', truncated: true }, true],
  ])('%s', (_why, baseline, over, expected) => {
    expect(changedOnServer(baseline, server(over))).toBe(expected);
  });
});

import { describe, expect, it } from 'vitest';
import { classifyTerminalLink, findLinks, isSafeExternalUrl, normalizePath, parseFileUri, type PathContext } from './terminalLinks';

const known: PathContext = { cwd: '/srv/app', home: '/home/ann' };
const nothing: PathContext = { cwd: null, home: null };

describe('findLinks', () => {
  it.each<[string, string, PathContext, Array<[string, unknown]>]>([
    // name, line, context, [matched text, link]
    [
      'a relative path with line and column, without the full stop',
      'error in src/main.ts:12:4.',
      known,
      [['src/main.ts:12:4', { kind: 'remoteFile', path: '/srv/app/src/main.ts', line: 12, column: 4 }]],
    ],
    ['an http URL is never a file link', 'see https://example.org/a/b.html now', known, []],
    ['a "~/" path is plain text until the home is known', 'edit ~/notes/todo.md', { cwd: '/srv', home: null }, []],
    ['… and a link once it is', 'edit ~/notes/todo.md', known, [['~/notes/todo.md', { kind: 'remoteFile', path: '/home/ann/notes/todo.md' }]]],
    ['a relative path before any directory is known is plain text', 'wrote out/x.log', nothing, []],
    [
      'an absolute path carries the same path read relative to the directory',
      'open /etc/app.conf:3',
      known,
      [['/etc/app.conf:3', { kind: 'remoteFile', path: '/etc/app.conf', line: 3, fallbackPath: '/srv/app/etc/app.conf' }]],
    ],
    ['"./" and ".." paths resolve', 'cat ../lib/x.c', known, [['../lib/x.c', { kind: 'remoteFile', path: '/srv/lib/x.c' }]]],
    ['a path inside a word is not one', 'user@host:/tmp/x', known, []],
    ['a file URI', 'at file://host/var/log/a%20b.log:7 here', known, [['file://host/var/log/a%20b.log:7', { kind: 'remoteFile', path: '/var/log/a b.log', line: 7 }]]],
    ['a closing bracket after a path is not part of it', '(see /tmp/out.txt)', nothing, [['/tmp/out.txt', { kind: 'remoteFile', path: '/tmp/out.txt' }]]],
  ])('%s', (_name, line, context, expected) => {
    expect(findLinks(line, context).map((m) => [m.text, m.link])).toEqual(expected);
  });

  it('reports the range of the trimmed token', () => {
    const line = 'x ./a/b.go:1.';
    const [m] = findLinks(line, known);
    expect(line.slice(m?.start, m?.end)).toBe('./a/b.go:1');
  });
});

describe('classifyTerminalLink (OSC 8 targets too)', () => {
  it.each<[string, unknown]>([
    ['HTTPS://EXAMPLE.ORG', { kind: 'web', url: 'HTTPS://EXAMPLE.ORG' }],
    ['mailto:ann@example.org', { kind: 'web', url: 'mailto:ann@example.org' }],
    ['ssh://evil', null],
    ['javascript:alert(1)', null],
    ['file:///', { kind: 'remoteFile', path: '/' }],
    ['file://h/%E0%A4%A', { kind: 'remoteFile', path: '/%E0%A4%A' }],
  ])('%s', (text, expected) => {
    expect(classifyTerminalLink(text, known)).toEqual(expected);
  });
});

describe('helpers', () => {
  it.each<[string, string]>([
    ['/a/./b//c/', '/a/b/c'],
    ['/../../x', '/x'],
    ['/a/b/../../..', '/'],
  ])('normalizePath(%s)', (input, expected) => {
    expect(normalizePath(input)).toBe(expected);
  });

  it.each<[string, boolean]>([
    ['https://x', true],
    ['mailto:x@y', true],
    ['file:///etc/passwd', false],
    ['vbscript:x', false],
    ['no scheme', false],
  ])('isSafeExternalUrl(%s)', (uri, safe) => {
    expect(isSafeExternalUrl(uri)).toBe(safe);
  });

  it('parseFileUri ignores the authority', () => {
    expect(parseFileUri('file://other-machine/etc/hosts')?.path).toBe('/etc/hosts');
  });
});

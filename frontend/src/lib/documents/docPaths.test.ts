import { describe, expect, it } from 'vitest';
import { classifyDocLink, dirOf, fileRouteAddress, imageAddress, resolveRemote, viewerToken, type DocLinkAction } from './docPaths';

describe('resolveRemote', () => {
  it.each([
    ['/home/u/docs', 'img/a.png', '/home/u/docs/img/a.png'],
    ['/home/u/docs', './a.png', '/home/u/docs/a.png'],
    ['/home/u/docs/guide', '../../assets/pics/a.png', '/home/u/assets/pics/a.png'],
    ['/home/u', '../../../../x', '/x'],
    ['/', 'a//b/./c', '/a/b/c'],
  ])('%s + %s → %s', (dir, rel, out) => expect(resolveRemote(dir, rel)).toBe(out));

  it.each([
    ['/a/b/c.md', '/a/b'],
    ['/c.md', '/'],
  ])('dirOf(%s) → %s', (p, d) => expect(dirOf(p)).toBe(d));
});

describe('imageAddress', () => {
  const doc = { sessionId: '17-3', dir: '/home/u/notes/2024', token: 'abc' };
  it.each<[string, string | null]>([
    ['https://example.com/a.png', 'https://example.com/a.png'],
    ['HTTP://example.com/a.png', 'HTTP://example.com/a.png'],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['/sftp-resource/17-3/etc/x.png?v=1', '/sftp-resource/17-3/etc/x.png?v=1'],
    ['pics/a b.png', '/sftp-resource/17-3/home/u/notes/2024/pics/a%20b.png?v=abc'],
    ['pics/a%20b.png', '/sftp-resource/17-3/home/u/notes/2024/pics/a%20b.png?v=abc'],
    ['../../img/x.png?raw=1#top', '/sftp-resource/17-3/home/u/img/x.png?v=abc'],
    ['/srv/www/logo.svg', '/sftp-resource/17-3/srv/www/logo.svg?v=abc'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['//evil.example/x.png', null],
    ['', null],
  ])('%s → %s', (src, out) => expect(imageAddress(src, doc)).toBe(out));

  it('encodes the session id and every segment', () => {
    expect(fileRouteAddress('a/b', '/x/#y/?z')).toBe('/sftp-resource/a%2Fb/x/%23y/%3Fz');
  });

  it('the token is the time in base 36', () => expect(viewerToken(1_700_000_000_000)).toBe((1_700_000_000_000).toString(36)));
});

describe('classifyDocLink', () => {
  it.each<[string | null, string | null, DocLinkAction]>([
    [null, '/d', { kind: 'page' }],
    ['', '/d', { kind: 'page' }],
    ['#section', '/d', { kind: 'page' }],
    ['https://example.com', '/d', { kind: 'external', url: 'https://example.com' }],
    ['MAILTO:me@example.com', '/d', { kind: 'external', url: 'MAILTO:me@example.com' }],
    ['javascript:alert(1)', '/d', { kind: 'none' }],
    ['JavaScript:alert(1)', '/d', { kind: 'none' }],
    ['file:///etc/passwd', '/d', { kind: 'none' }],
    ['/etc/hosts', '/home/u/docs', { kind: 'remote', path: '/etc/hosts', fallbackPath: '/home/u/docs/etc/hosts' }],
    ['other.md', '/home/u/docs', { kind: 'remote', path: '/home/u/docs/other.md' }],
    ['../a%20b.md#x', '/home/u/docs', { kind: 'remote', path: '/home/u/a b.md' }],
    ['other.md', null, { kind: 'none' }],
  ])('%j in %j → %j', (href, dir, action) => expect(classifyDocLink(href, dir)).toEqual(action));
});

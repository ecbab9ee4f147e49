import { describe, expect, it } from 'vitest';
import { cleanTitle, parseOsc777Notify, parseOsc7Cwd, parseOsc9Notification } from './oscPayloads';

describe('parseOsc7Cwd', () => {
  it.each<[string, string, string | null]>([
    ['file URI with host', 'file://myhost/home/me', '/home/me'],
    ['file URI with empty host', 'file:///var/log', '/var/log'],
    ['scheme in upper case', 'FILE://h/tmp', '/tmp'],
    ['bare absolute path', '/srv/data', '/srv/data'],
    ['%20 decodes to a space', 'file://h/home/me/My%20Files', '/home/me/My Files'],
    ['UTF-8 escapes decode', 'file://h/tmp/%C3%A4', '/tmp/ä'],
    ['malformed escape keeps the path undecoded', 'file://h/tmp/100%zz', '/tmp/100%zz'],
    ['relative path is ignored', 'home/me', null],
    ['file URI with host only is ignored', 'file://host', null],
    ['other scheme is ignored', 'http://host/path', null],
    ['empty payload is ignored', '', null],
    ['control characters are removed', '/tmp/a\x07b\x7fc', '/tmp/abc'],
    ['decoded control characters are removed', 'file://h/tmp/a%0Ab', '/tmp/ab'],
    ['root', 'file://h/', '/'],
  ])('%s', (_, payload, expected) => {
    expect(parseOsc7Cwd(payload)).toBe(expected);
  });

  it('cuts the path to 4096 characters', () => {
    expect(parseOsc7Cwd('/' + 'a'.repeat(5000))).toHaveLength(4096);
  });
});

describe('parseOsc9Notification', () => {
  it.each<[string, string, ReturnType<typeof parseOsc9Notification>]>([
    ['progress "4;"', '4;1;50', { kind: 'progress' }],
    ['progress "4" and a line feed', '4\n', { kind: 'progress' }],
    ['a message starting with 4 is a notification', '42 done', { kind: 'notify', body: '42 done' }],
    ['plain notification', 'Build finished', { kind: 'notify', body: 'Build finished' }],
    ['iTerm2 prefix removed', 'iTerm2;Job done', { kind: 'notify', body: 'Job done' }],
    ['trimmed, control characters removed', '  hi\x07 there \x1b ', { kind: 'notify', body: 'hi there' }],
    ['empty is dropped', '   ', null],
    ['only the prefix is dropped', 'iTerm2;', null],
  ])('%s', (_, payload, expected) => {
    expect(parseOsc9Notification(payload)).toEqual(expected);
  });

  it('cuts the text to 256 characters', () => {
    const r = parseOsc9Notification('x'.repeat(300));
    expect(r?.kind === 'notify' && r.body.length).toBe(256);
  });
});

describe('parseOsc777Notify', () => {
  it.each<[string, string, ReturnType<typeof parseOsc777Notify>]>([
    ['title and body', 'notify;Build;done', { title: 'Build', body: 'done' }],
    ['body keeps later semicolons', 'notify;Title;a;b;c', { title: 'Title', body: 'a;b;c' }],
    ['title only', 'notify;Just a title', { title: 'Just a title', body: '' }],
    ['empty title counts as none', 'notify;;body text', { title: null, body: 'body text' }],
    ['both empty raise nothing', 'notify; ; ', null],
    ['not a notification', 'other;x;y', null],
    ['cleaned like OSC 9', 'notify; T\x07 ; b\x1b ', { title: 'T', body: 'b' }],
  ])('%s', (_, payload, expected) => {
    expect(parseOsc777Notify(payload)).toEqual(expected);
  });
});

describe('cleanTitle', () => {
  it.each<[string, string, string | null]>([
    ['plain', 'me@host: ~', 'me@host: ~'],
    ['control characters and DEL removed', 'a\x01b\x7fc', 'abc'],
    ['trimmed', '  vim  ', 'vim'],
    ['empty clears', ' \x1b ', null],
  ])('%s', (_, input, expected) => {
    expect(cleanTitle(input)).toBe(expected);
  });

  it('cuts to 200 characters before trimming', () => {
    expect(cleanTitle('y'.repeat(250))).toHaveLength(200);
    expect(cleanTitle('z'.repeat(199) + '  tail')).toBe('z'.repeat(199));
  });
});

import { describe, expect, it } from 'vitest';
import { iconFor, type IconSubject } from './fileIcons';

const HOME = '/home/ann';
const dir = (path: string, more: Partial<IconSubject> = {}): IconSubject => ({ name: path.slice(path.lastIndexOf('/') + 1), path, isDir: true, ...more });
const file = (path: string, more: Partial<IconSubject> = {}): IconSubject => ({ name: path.slice(path.lastIndexOf('/') + 1), path, isDir: false, ...more });

describe('iconFor', () => {
  it.each<[string, IconSubject, string, string]>([
    ['the home directory', dir('/home/ann/'), 'folder-home', '#e8c06d'],
    ['a link to a directory, even one named like a special folder', dir('/srv/src', { isSymlink: true }), 'folder-link', '#e8c06d'],
    ['a special folder by lower-cased name', dir('/srv/Node_Modules'), 'folder-node', '#e8c06d'],
    ['".deleted" is a trash folder', dir('/srv/.deleted'), 'folder-trash', '#e8c06d'],
    ['any other folder', dir('/srv/data'), 'folder', '#e8c06d'],
    ['a full name, any case', file('/srv/CLAUDE.md'), 'file-claude', '#519aba'],
    ['Makefile', file('/srv/Makefile'), 'file-make', '#6e7681'],
    ['a stylesheet', file('/srv/site.CSS'), 'file-css', '#563d7c'],
    ['an image by extension', file('/srv/logo.png'), 'image', '#a074c4'],
    ['an image by the listing hint', file('/srv/shot', { mimeHint: 'image' }), 'image', '#a074c4'],
    ['a link to an image file is no image', file('/srv/logo.png', { isSymlink: true }), 'file', '#a074c4'],
    ['a link without an extension colour', file('/srv/current', { isSymlink: true, mimeHint: 'image' }), 'file', '#8b949e'],
    ['code without an extension colour falls back on the hint', file('/srv/run', { mimeHint: 'code' }), 'file', '#8b949e'],
    ['an extension colour wins over the hint', file('/srv/main.go', { mimeHint: 'code' }), 'file', '#00acd7'],
    ['a PDF by hint', file('/srv/report', { mimeHint: 'pdf' }), 'file', '#e63946'],
    ['anything else', file('/srv/data.bin'), 'file', '#6e7681'],
  ])('%s', (_name, subject, glyph, color) => {
    expect(iconFor(subject, HOME)).toEqual({ glyph, color });
  });
});

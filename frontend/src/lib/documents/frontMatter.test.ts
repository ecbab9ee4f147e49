import { describe, expect, it } from 'vitest';
import { splitFrontMatter, unquote, valuedCount, type FrontMatterEntry } from './frontMatter';

const e = (key: string, value: string, depth: 0 | 1 = 0): FrontMatterEntry => ({ key, value, depth });

describe('splitFrontMatter', () => {
  it.each<[string, string, FrontMatterEntry[] | null, string]>([
    ['a closed block with "---"', '---\ntitle: Hello\ntags: a\n---\n\n\n# Body\n', [e('title', 'Hello'), e('tags', 'a')], '# Body\n'],
    ['a block closed with "..." and blanks after the fences', '---  \ntitle: x\n...\t\nbody', [e('title', 'x')], 'body'],
    ['a byte-order mark before the block', '\uFEFF---\na: 1\n---\nb', [e('a', '1')], 'b'],
    ['an opening without a closing line', '---\n# Not front matter\ntext', null, '---\n# Not front matter\ntext'],
    ['a document without a block', '# Title\n---\n', null, '# Title\n---\n'],
    ['one pair of matching quotes removed', '---\na: "quoted"\nb: \'single\'\nc: "mixed\'\n---\n', [e('a', 'quoted'), e('b', 'single'), e('c', '"mixed\'')], ''],
    [
      'a group with indented children',
      '---\ntranslation:\n  de: Hallo\n  fr: Salut\nauthor: me\n---\nx',
      [e('translation', ''), e('de', 'Hallo', 1), e('fr', 'Salut', 1), e('author', 'me')],
      'x',
    ],
    ['a line at another indent is folded into the entry before', '---\ngroup:\n  a: 1\n    b: 2\n---\n', [e('group', ''), e('a', '1 b: 2', 1)], ''],
    ['an indented key under a key with a value is folded', '---\nname: x\n  more: y\n---\n', [e('name', 'x more: y')], ''],
    ['continuation lines fold with a space; blank lines are skipped', '---\ndesc: one\n\n  two\n---\n', [e('desc', 'one two')], ''],
    ['a first line that is no key becomes a key-less entry', '---\n- item\n---\n', [e('', '- item')], ''],
  ])('%s', (_, source, entries, body) => {
    const out = splitFrontMatter(source);
    expect(out.entries).toEqual(entries);
    expect(out.body).toBe(body);
  });

  it('the header count skips group rows', () => {
    const { entries } = splitFrontMatter('---\ntranslation:\n  de: Hallo\n  fr: Salut\ntitle: T\n---\n');
    expect(valuedCount(entries ?? [])).toBe(3);
  });

  it.each([
    ['  "a"  ', 'a'],
    ['"', '"'],
    ["''", ''],
    ['plain', 'plain'],
  ])('unquote(%j) → %j', (v, out) => expect(unquote(v)).toBe(out));
});

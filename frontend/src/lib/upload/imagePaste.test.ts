import { describe, expect, it } from 'vitest';
import { pasteFileName, pasteLabel, pasteSizeText, pasteTarget } from './imagePaste';

const at = new Date(2024, 2, 5, 9, 7, 3);

describe('pasteFileName', () => {
  it.each([
    ['no name', null, '2024-03-05_09-07-03.png'],
    ['a browser placeholder', 'image.png', '2024-03-05_09-07-03.png'],
    ['a placeholder in capitals', 'Screenshot.PNG', '2024-03-05_09-07-03.png'],
    ['a name with a space', 'my shot.png', '2024-03-05_09-07-03_my-shot.png'],
    ['runs of odd characters', 'a  (b)/c.jpeg', '2024-03-05_09-07-03_a-b-c.png'],
    ['leading and trailing separators', '..-draft-.png', '2024-03-05_09-07-03_draft.png'],
    ['only the last extension goes', 'archive.tar.png', '2024-03-05_09-07-03_archive.tar.png'],
  ])('%s', (_, carried, name) => {
    expect(pasteFileName(at, carried, 'png')).toBe(name);
  });

  it('cuts the label to 40 characters, never ending on a separator', () => {
    const label = pasteLabel(`${'a'.repeat(39)} tail.png`);
    expect(label).toBe('a'.repeat(39));
    expect(pasteLabel(`${'b'.repeat(50)}.png`)).toHaveLength(40);
  });

  it('shows the target under the home directory', () => {
    expect(pasteTarget('x.png')).toBe('~/.korvane/pastes/x.png');
  });
});

describe('pasteSizeText', () => {
  it.each([
    [10, '1 KB'],
    [1536, '2 KB'],
    [1024 * 1024 - 1, '1024 KB'],
    [1024 * 1024, '1.0 MB'],
    [2.5 * 1024 * 1024, '2.5 MB'],
  ])('%d bytes → %s', (bytes, text) => expect(pasteSizeText(bytes)).toBe(text));
});

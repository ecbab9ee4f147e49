import { describe, expect, it } from 'vitest';
import { LogLines, lineHtml } from './logChunks';

const html = (l: LogLines) => l.lines.map((x) => x.html);

describe('LogLines', () => {
  it('shows a line only once its line feed has arrived', () => {
    const l = new LogLines();
    l.add('first\nsec');
    expect(html(l)).toEqual(['first']);
    expect(l.held).toBe('sec');
    l.add('ond\n');
    expect(html(l)).toEqual(['first', 'second']);
    expect(l.held).toBe('');
  });

  it('drops a carriage return ending a line', () => {
    const l = new LogLines();
    l.add('a\r\nb\r\n');
    expect(html(l)).toEqual(['a', 'b']);
  });

  it('keeps only the newest lines, numbered on', () => {
    const l = new LogLines(3);
    l.add('1\n2\n');
    l.add('3\n4\n5\n6\n7\n');
    expect(html(l)).toEqual(['5', '6', '7']);
    expect(l.lines.map((x) => x.n)).toEqual([4, 5, 6]);
    l.add('8\n');
    expect(html(l)).toEqual(['6', '7', '8']);
    expect(l.lines.map((x) => x.n)).toEqual([5, 6, 7]);
  });

  it('clear forgets lines and the held part', () => {
    const l = new LogLines();
    l.add('a\nb');
    l.clear();
    expect(l.lines).toEqual([]);
    expect(l.held).toBe('');
  });

  it.each([
    ['<script>x</script>', '&lt;script&gt;x&lt;/script&gt;'],
    ['\x1b[31mred\x1b[0m', '<span style="color:#cd3131">red</span>'],
    ['a\x07b\tc', 'ab\tc'],
  ])('line %j → %j', (line, out) => expect(lineHtml(line)).toBe(out));
});

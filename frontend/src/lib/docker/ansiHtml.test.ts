import { describe, expect, it } from 'vitest';
import { ansiToHtml } from './ansiHtml';

describe('ansiToHtml', () => {
  const cases: Array<[string, string, string]> = [
    ['plain text stays as it is', 'GET /health 200', 'GET /health 200'],
    ['markup is escaped, not interpreted', '<script>alert("x")</script> & \'q\'', '&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;q&#39;'],
    ['a basic colour becomes a span closed at the reset', '\x1b[31merror\x1b[0m done', '<span style="color:#cd3131">error</span> done'],
    ['bold and bright colours combine', '\x1b[1;92mOK', '<span style="color:#23d18b;font-weight:bold">OK</span>'],
    ['256-colour and true-colour forms', '\x1b[38;5;196ma\x1b[48;2;0;128;255mb', '<span style="color:#ff0000">a</span><span style="color:#ff0000;background-color:#0080ff">b</span>'],
    ['other escape sequences are dropped', '\x1b[2K\x1b]0;title\x07\x1b[1Gtext', 'text'],
    ['control characters go, tabs stay', 'a\tb\x00c\x08d\x7fe\rf', 'a\tbcdef'],
  ];
  for (const [name, line, html] of cases) it(name, () => expect(ansiToHtml(line)).toBe(html));
});

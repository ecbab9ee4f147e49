import { describe, expect, it } from 'vitest';
import { htmlProblems, scriptProblems } from './check-dist.mjs';

describe('htmlProblems', () => {
  it.each([
    ['<script type="module" crossorigin src="/assets/a.js"></script>', []],
    ['<script>alert(1)</script>', ['inline <script> element']],
    ['<SCRIPT type="module">import "/a.js"</SCRIPT>', ['inline <script> element']],
    ['<script src="/a.js">x()</script>', ['<script src> with inline content']],
    ['<body onload="init()">', ['inline event handler onload']],
    ['<a href="javascript:void 0">x</a>', ['javascript: URL']],
    ['<link rel="icon" href="data:,"><p>one = two, onion="x"</p>', []],
  ])('%s', (html, problems) => {
    expect(htmlProblems(html)).toEqual(problems);
  });
});

describe('scriptProblems', () => {
  it.each([
    ['const x = JSON.parse(s);', []],
    ['eval("1")', ['eval()']],
    ['a;eval (code)', ['eval()']],
    ['obj.eval(x); retrieval(x); $eval(x)', []],
    ['new Function("return this")', ['new Function()']],
    ['new FunctionCall()', []],
  ])('%s', (js, problems) => {
    expect(scriptProblems(js)).toEqual(problems);
  });
});

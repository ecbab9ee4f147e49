// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { fenceLanguage } from './codeHighlight';
import { renderMarkdown, sanitizeSvg } from './markdown';

function dom(html: string): HTMLElement {
  const el = document.createElement('div');
  el.innerHTML = html;
  return el;
}

describe('renderMarkdown', () => {
  it('renders GFM tables and task lists without turning single line breaks into <br>', async () => {
    const el = dom(await renderMarkdown('| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n- [ ] open\n\nline one\nline two'));
    expect(el.querySelectorAll('td')).toHaveLength(2);
    expect(el.querySelectorAll('input[type=checkbox]')).toHaveLength(2);
    expect(el.querySelector('br')).toBeNull();
  });

  it('hostile markup runs nothing: script elements, handlers and script addresses are gone', async () => {
    const src = [
      '<script>window.__pwned = 1</script>',
      '<img src="x.png" onerror="window.__pwned = 2">',
      '[click](javascript:window.__pwned=3)',
      '<a href="JaVaScRiPt:window.__pwned=4">raw</a>',
      '<iframe src="javascript:window.__pwned=5"></iframe>',
      '<svg><script>window.__pwned=6</script><a xlink:href="javascript:x"><text>t</text></a></svg>',
      '<style>body{display:none}</style>',
      '<form action="https://evil.example"><button>go</button></form>',
      '<div onclick="window.__pwned=7">div</div>',
    ].join('\n\n');
    const html = await renderMarkdown(src);
    const el = dom(html);
    document.body.append(el);
    expect(el.querySelector('script, iframe, style, form')).toBeNull();
    for (const node of el.querySelectorAll('*')) {
      for (const attr of node.attributes) {
        expect(attr.name.startsWith('on'), `${node.nodeName} ${attr.name}`).toBe(false);
        expect(/javascript:/i.test(attr.value), `${node.nodeName} ${attr.name}=${attr.value}`).toBe(false);
      }
    }
    el.querySelector('img')?.dispatchEvent(new Event('error'));
    el.querySelector('div')?.click();
    expect((window as { __pwned?: unknown }).__pwned).toBeUndefined();
    el.remove();
  });

  it('rewrites picture addresses while inert, including raw HTML pictures', async () => {
    const seen: string[] = [];
    const html = await renderMarkdown('![a](pics/a.png)\n\n<img src="../b.png">\n\n<img src="x.png" srcset="evil.png 2x">', {
      rewriteImage: (src) => {
        seen.push(src);
        return `/route/${src}`;
      },
    });
    const imgs = [...dom(html).querySelectorAll('img')];
    expect(imgs.map((i) => i.getAttribute('src'))).toEqual(['/route/pics/a.png', '/route/../b.png', '/route/x.png']);
    expect(imgs.some((i) => i.hasAttribute('srcset'))).toBe(false);
    expect(seen).toHaveLength(3);
  });

  it('renders GitHub alert blocks', async () => {
    const el = dom(await renderMarkdown('> [!WARNING]\n> Mind the **gap**.\n\n> plain quote'));
    const alert = el.querySelector('.markdown-alert-warning');
    expect(alert?.querySelector('.markdown-alert-title')?.textContent).toBe('Warning');
    expect(alert?.querySelector('strong')?.textContent).toBe('gap');
    expect(el.querySelector('blockquote')?.textContent?.trim()).toBe('plain quote');
  });

  it('numbers footnotes by first reference and lists them at the end', async () => {
    const el = dom(await renderMarkdown('Second[^b] and first[^a] again[^b].\n\n[^a]: Note A.\n[^b]: Note *B*.\n'));
    expect([...el.querySelectorAll('sup.footnote-ref a')].map((a) => a.textContent)).toEqual(['1', '2', '1']);
    const items = [...el.querySelectorAll('.footnotes li')];
    expect(items.map((li) => li.id)).toEqual(['fn-b', 'fn-a']);
    expect(items[0]?.querySelector('em')?.textContent).toBe('B');
  });

  it('leaves an undefined footnote reference as text', async () => {
    expect(dom(await renderMarkdown('See [^nope].')).textContent).toContain('[^nope]');
  });

  it('draws inline and display maths with KaTeX; a formula with an error is drawn, not thrown', async () => {
    const el = dom(await renderMarkdown('Inline $a^2+b^2$ costs $5 and $6.\n\n$$\n\\frac{1}{2}\n$$\n\nBad $\\frac{1}{$ here'));
    expect(el.querySelectorAll('.katex').length).toBeGreaterThanOrEqual(2);
    expect(el.querySelector('.math-display .katex-display')).not.toBeNull();
    expect(el.textContent).toContain('costs $5 and $6');
    expect(el.querySelector('.katex-error')).not.toBeNull();
  });

  it('highlights fenced code through the alias table; an unknown fence stays escaped text', async () => {
    const el = dom(await renderMarkdown('```ts\nconst x: number = 1;\n```\n\n```weird\n<b>not bold</b>\n```\n'));
    const code = el.querySelectorAll('pre code');
    expect(code[0]?.className).toContain('language-typescript');
    expect(code[0]?.querySelector('.hljs-keyword')?.textContent).toBe('const');
    expect(code[1]?.querySelector('b')).toBeNull();
    expect(code[1]?.textContent).toBe('<b>not bold</b>');
  });

  it('keeps a mermaid fence as escaped text marked as a diagram block', async () => {
    const el = dom(await renderMarkdown('```mermaid\ngraph TD; A-->B<script>\n```'));
    const block = el.querySelector('pre.mermaid-source');
    expect(block?.textContent).toBe('graph TD; A-->B<script>');
    expect(el.querySelector('script')).toBeNull();
  });

  it('renders an unclosed front-matter opening as a rule', async () => {
    expect(dom(await renderMarkdown('---\ntitle: x')).querySelector('hr')).not.toBeNull();
  });
});

describe('sanitizeSvg', () => {
  it('an SVG with script runs nothing', () => {
    const el = dom(sanitizeSvg('<svg xmlns="http://www.w3.org/2000/svg" onload="window.__pwned=8"><script>window.__pwned=9</script><rect width="1" height="1"/></svg>'));
    expect(el.querySelector('script')).toBeNull();
    expect(el.querySelector('svg')?.getAttribute('onload')).toBeNull();
    expect(el.querySelector('rect')).not.toBeNull();
  });
});

describe('fenceLanguage', () => {
  it.each([
    ['TS', 'typescript'],
    ['shell-session', 'bash'],
    ['c++', 'cpp'],
    ['vue', 'xml'],
    ['toml', 'ini'],
    ['docker', 'dockerfile'],
    ['ex', 'elixir'],
    ['js title="x"', 'javascript'],
    ['', null],
    ['constructor', null],
    ['mermaid', null],
  ])('%j → %j', (info, language) => expect(fenceLanguage(info)).toBe(language));
});

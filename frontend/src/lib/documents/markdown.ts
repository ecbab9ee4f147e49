// The Markdown renderer shared by remote documents, fetched documents and
// host notes: GitHub-flavoured Markdown without line-break conversion,
// footnotes, GitHub alert blocks, maths by KaTeX, fenced code highlighted by
// highlight.js, and "mermaid" fences kept as marked source blocks for the
// view to draw. Every result passes the HTML sanitiser before it is shown.
//
// This module and the libraries it imports form a chunk of their own,
// fetched by the first view that renders Markdown; KaTeX and the
// highlighting languages are further chunks, fetched only by documents that
// use them.

import DOMPurify, { type Config } from 'dompurify';
import { Marked, type Token, type Tokens, type TokenizerAndRendererExtension } from 'marked';
import { fenceLanguage, highlightCode } from './codeHighlight';
import { MERMAID_BLOCK_CLASS_NAME as MERMAID_BLOCK_CLASS } from './mermaidBlock';


export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c] ?? c);
}

// ---------------------------------------------------------------- sanitiser

type Purifier = ReturnType<typeof DOMPurify>;
let purifier: Purifier | null = null;

/** A sanitiser of our own, so that hooks never meet another library's use of DOMPurify. */
function purify(): Purifier {
  purifier ??= DOMPurify(window);
  return purifier;
}

const HTML_CONFIG: Config = {
  // Style sheets would restyle the whole page, forms would post elsewhere.
  FORBID_TAGS: ['style', 'form'],
  // A srcset would load pictures past the address rewriting below.
  FORBID_ATTR: ['srcset', 'formaction', 'ping'],
  ALLOW_UNKNOWN_PROTOCOLS: false,
};

export interface SanitizeOptions {
  /** Where each picture is loaded from; null drops its address. */
  rewriteImage?: (src: string) => string | null;
}

/**
 * Markup made safe to place into the page: no script elements, no event
 * handler attributes, no script addresses, no style sheets or forms, and
 * picture addresses rewritten while the markup is still inert.
 */
export function sanitizeHtml(html: string, options: SanitizeOptions = {}): string {
  const p = purify();
  const rewrite = options.rewriteImage;
  if (rewrite) {
    p.addHook('afterSanitizeAttributes', (node) => {
      if (node.nodeName !== 'IMG') return;
      const src = node.getAttribute('src');
      if (src === null) return;
      const next = rewrite(src);
      if (next === null) node.removeAttribute('src');
      else node.setAttribute('src', next);
    });
  }
  try {
    return String(p.sanitize(html, HTML_CONFIG));
  } finally {
    if (rewrite) p.removeHook('afterSanitizeAttributes');
  }
}

/** A diagram's SVG made safe: the same rules, with the SVG label elements diagrams use. */
export function sanitizeSvg(svg: string): string {
  return String(purify().sanitize(svg, { ADD_TAGS: ['foreignObject'], FORBID_TAGS: ['form'], HTML_INTEGRATION_POINTS: { foreignobject: true } }));
}

// ---------------------------------------------------------------- extensions

interface RenderState {
  /** Footnote labels defined in the document. */
  defined: Set<string>;
  /** Referenced labels in order of first reference, with their numbers. */
  numbers: Map<string, number>;
  /** Rendered definitions by label. */
  defs: Map<string, string>;
}

const ALERT_TITLES: Record<string, string> = { note: 'Note', tip: 'Tip', important: 'Important', warning: 'Warning', caution: 'Caution' };

const footnoteId = (label: string) => label.replace(/[^\w-]/g, '_');

function extensions(state: RenderState): TokenizerAndRendererExtension[] {
  return [
    {
      name: 'alert',
      level: 'block',
      start: (src) => src.match(/^ {0,3}> ?\[!/m)?.index,
      tokenizer(src) {
        const m = /^ {0,3}> ?\[!(NOTE|TIP|IMPORTANT|WARNING|CAUTION)\][ \t]*(?:\n|$)((?: {0,3}>[^\n]*(?:\n|$))*)/i.exec(src);
        if (!m) return undefined;
        const body = (m[2] ?? '').replace(/^ {0,3}> ?/gm, '');
        return { type: 'alert', raw: m[0], kind: (m[1] ?? 'note').toLowerCase(), tokens: this.lexer.blockTokens(body, []) };
      },
      renderer(token) {
        const kind = String(token['kind']);
        return `<div class="markdown-alert markdown-alert-${kind}"><p class="markdown-alert-title">${ALERT_TITLES[kind] ?? ''}</p>${this.parser.parse(token.tokens ?? [])}</div>\n`;
      },
    },
    {
      name: 'footnoteDef',
      level: 'block',
      start: (src) => src.match(/^\[\^[^\]\s]+\]:/m)?.index,
      tokenizer(src) {
        const m = /^\[\^([^\]\s]+)\]:[ \t]*([^\n]*(?:\n(?: {2,}|\t)[^\n]*)*)(?:\n|$)/.exec(src);
        if (!m) return undefined;
        const token: Tokens.Generic = { type: 'footnoteDef', raw: m[0], label: m[1] ?? '', tokens: [] };
        this.lexer.inline((m[2] ?? '').replace(/\n(?: {2,}|\t)/g, '\n'), token.tokens);
        return token;
      },
      renderer(token) {
        state.defs.set(String(token['label']), this.parser.parseInline(token.tokens ?? []));
        return '';
      },
    },
    {
      name: 'footnoteRef',
      level: 'inline',
      start: (src) => src.indexOf('[^'),
      tokenizer(src) {
        const m = /^\[\^([^\]\s]+)\]/.exec(src);
        if (!m || !state.defined.has(m[1] ?? '')) return undefined;
        return { type: 'footnoteRef', raw: m[0], label: m[1] ?? '' };
      },
      renderer(token) {
        const label = String(token['label']);
        let n = state.numbers.get(label);
        if (n === undefined) {
          n = state.numbers.size + 1;
          state.numbers.set(label, n);
        }
        const id = footnoteId(label);
        return `<sup class="footnote-ref"><a href="#fn-${id}" id="fnref-${id}">${n}</a></sup>`;
      },
    },
    {
      name: 'mathBlock',
      level: 'block',
      start: (src) => src.match(/^ {0,3}\$\$/m)?.index,
      tokenizer(src) {
        const m = /^ {0,3}\$\$[ \t]*\n([\s\S]+?)\n {0,3}\$\$[ \t]*(?:\n|$)/.exec(src) ?? /^ {0,3}\$\$([^\n]+?)\$\$[ \t]*(?:\n|$)/.exec(src);
        if (!m) return undefined;
        return { type: 'mathBlock', raw: m[0], text: (m[1] ?? '').trim(), display: true };
      },
      renderer: (token) => `<div class="math-display">${mathHtml(token)}</div>\n`,
    },
    {
      name: 'mathInline',
      level: 'inline',
      start: (src) => src.indexOf('$'),
      tokenizer(src) {
        const display = /^\$\$([^$\n]+?)\$\$/.exec(src);
        if (display) return { type: 'mathInline', raw: display[0], text: (display[1] ?? '').trim(), display: true };
        const m = /^\$(?![\s$])((?:\\.|[^\\$\n])+?)(?<!\s)\$(?!\d)/.exec(src);
        if (!m) return undefined;
        return { type: 'mathInline', raw: m[0], text: m[1] ?? '', display: false };
      },
      renderer: (token) => mathHtml(token),
    },
  ];
}

/** Maths as KaTeX drew it before parsing, or its source when KaTeX could not be had. */
function mathHtml(token: Tokens.Generic): string {
  const html = token['html'];
  return typeof html === 'string' ? html : `<code class="math-source">${escapeHtml(String(token['text']))}</code>`;
}

// ---------------------------------------------------------------- KaTeX

type Katex = typeof import('katex').default;
let katexLoad: Promise<Katex | null> | null = null;

function loadKatex(): Promise<Katex | null> {
  katexLoad ??= Promise.all([import('katex'), import('katex/dist/katex.min.css')]).then(
    ([m]) => m.default,
    () => {
      katexLoad = null;
      return null;
    },
  );
  return katexLoad;
}

function renderMath(katex: Katex, text: string, display: boolean): string {
  try {
    // Errors are drawn in place (throwOnError false); \href and the like stay off (trust false).
    return katex.renderToString(text, { displayMode: display, throwOnError: false, trust: false, strict: 'ignore' });
  } catch {
    return `<code class="math-source">${escapeHtml(text)}</code>`;
  }
}

// ---------------------------------------------------------------- rendering

export interface RenderOptions extends SanitizeOptions {}

function makeMarked(state: RenderState): Marked {
  const m = new Marked({ gfm: true, breaks: false });
  m.use({
    extensions: extensions(state),
    renderer: {
      code(token: Tokens.Code) {
        const info = (token.lang ?? '').trim().split(/\s+/, 1)[0]?.toLowerCase() ?? '';
        if (info === 'mermaid') return `<pre class="${MERMAID_BLOCK_CLASS}"><code>${escapeHtml(token.text)}</code></pre>\n`;
        const highlighted = (token as Tokens.Code & { highlighted?: string }).highlighted;
        const language = fenceLanguage(info);
        if (highlighted !== undefined && language) return `<pre><code class="hljs language-${language}">${highlighted}</code></pre>\n`;
        return `<pre><code>${escapeHtml(token.text)}</code></pre>\n`;
      },
    },
  });
  return m;
}

/** Fetches what the document's maths and code need and draws them into their tokens. */
async function prepare(m: Marked, tokens: Token[], state: RenderState): Promise<void> {
  const math: Tokens.Generic[] = [];
  const code: Tokens.Code[] = [];
  m.walkTokens(tokens, (token) => {
    if (token.type === 'mathBlock' || token.type === 'mathInline') math.push(token as Tokens.Generic);
    else if (token.type === 'code') code.push(token as Tokens.Code);
    else if (token.type === 'footnoteDef') state.defined.add(String((token as Tokens.Generic)['label']));
  });
  const katex = math.length > 0 ? await loadKatex() : null;
  if (katex) for (const t of math) t['html'] = renderMath(katex, String(t['text']), t['display'] === true);
  await Promise.all(
    code.map(async (t) => {
      const language = fenceLanguage(t.lang);
      if (!language) return;
      const html = await highlightCode(t.text, language);
      if (html !== null) (t as Tokens.Code & { highlighted?: string }).highlighted = html;
    }),
  );
}

function footnotesHtml(state: RenderState): string {
  if (state.numbers.size === 0) return '';
  const items = [...state.numbers.keys()].map((label) => {
    const id = footnoteId(label);
    return `<li id="fn-${id}">${state.defs.get(label) ?? ''} <a href="#fnref-${id}" class="footnote-backref">↩</a></li>`;
  });
  return `<section class="footnotes"><ol>${items.join('')}</ol></section>\n`;
}

/**
 * Markdown as sanitised HTML. Never throws: a document that cannot be
 * rendered gives its source as escaped text.
 */
export async function renderMarkdown(source: string, options: RenderOptions = {}): Promise<string> {
  let html: string;
  try {
    // Footnote references are only known once the definitions are: lex twice when there are any.
    const state: RenderState = { defined: new Set(), numbers: new Map(), defs: new Map() };
    let m = makeMarked(state);
    let tokens: Token[] = m.lexer(source);
    await prepare(m, tokens, state);
    if (state.defined.size > 0) {
      m = makeMarked(state);
      tokens = m.lexer(source);
      await prepare(m, tokens, state);
    }
    html = m.parser(tokens) + footnotesHtml(state);
  } catch {
    html = `<pre>${escapeHtml(source)}</pre>`;
  }
  return sanitizeHtml(html, options);
}

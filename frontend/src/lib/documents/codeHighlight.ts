// Highlighting of fenced code in rendered Markdown: the fence's first word
// mapped onto the languages this page registers with highlight.js, which is
// fetched (core and each language) on first use.

import type { HLJSApi, LanguageFn } from 'highlight.js';

/** Fence words (lower case) → registered language. */
export const FENCE_ALIASES: Readonly<Record<string, string>> = Object.freeze({
  ...aliases('typescript', ['ts', 'typescript', 'tsx']),
  ...aliases('javascript', ['js', 'javascript', 'jsx', 'mjs', 'cjs', 'node']),
  ...aliases('json', ['json', 'jsonc', 'json5']),
  ...aliases('bash', ['sh', 'shell', 'bash', 'zsh', 'console', 'csh', 'tcsh', 'ksh', 'fish', 'shell-session', 'shellsession', 'env', 'dotenv']),
  ...aliases('python', ['py', 'python']),
  ...aliases('yaml', ['yml', 'yaml']),
  ...aliases('go', ['go', 'golang']),
  ...aliases('rust', ['rs', 'rust']),
  ...aliases('c', ['c', 'h']),
  ...aliases('cpp', ['c++', 'cpp', 'cxx', 'cc', 'hpp']),
  ...aliases('java', ['java']),
  ...aliases('kotlin', ['kt', 'kotlin']),
  ...aliases('swift', ['swift']),
  ...aliases('xml', ['html', 'xml', 'svg', 'vue']),
  ...aliases('css', ['css', 'scss']),
  ...aliases('sql', ['sql']),
  ...aliases('ruby', ['rb', 'ruby']),
  ...aliases('php', ['php']),
  ...aliases('perl', ['pl', 'perl']),
  ...aliases('lua', ['lua']),
  ...aliases('r', ['r']),
  ...aliases('ini', ['toml', 'ini', 'conf', 'cfg']),
  ...aliases('dockerfile', ['dockerfile', 'docker']),
  ...aliases('makefile', ['makefile', 'make', 'mk']),
  ...aliases('markdown', ['markdown', 'md']),
  ...aliases('diff', ['diff', 'patch']),
  ...aliases('elixir', ['elixir', 'ex', 'exs']),
  ...aliases('erlang', ['erlang', 'erl']),
  ...aliases('haskell', ['haskell', 'hs']),
});

function aliases(language: string, words: string[]): Record<string, string> {
  return Object.fromEntries(words.map((w) => [w, language]));
}

/** The registered language for a fence's info text, or null (plain text). */
export function fenceLanguage(info: string | undefined): string | null {
  const word = (info ?? '').trim().split(/\s+/, 1)[0]?.toLowerCase() ?? '';
  return Object.hasOwn(FENCE_ALIASES, word) ? (FENCE_ALIASES[word] ?? null) : null;
}

type Loader = () => Promise<{ default: LanguageFn }>;

// One chunk per language, fetched when a document first uses it.
const LOADERS: Record<string, Loader> = {
  typescript: () => import('highlight.js/lib/languages/typescript'),
  javascript: () => import('highlight.js/lib/languages/javascript'),
  json: () => import('highlight.js/lib/languages/json'),
  bash: () => import('highlight.js/lib/languages/bash'),
  python: () => import('highlight.js/lib/languages/python'),
  yaml: () => import('highlight.js/lib/languages/yaml'),
  go: () => import('highlight.js/lib/languages/go'),
  rust: () => import('highlight.js/lib/languages/rust'),
  c: () => import('highlight.js/lib/languages/c'),
  cpp: () => import('highlight.js/lib/languages/cpp'),
  java: () => import('highlight.js/lib/languages/java'),
  kotlin: () => import('highlight.js/lib/languages/kotlin'),
  swift: () => import('highlight.js/lib/languages/swift'),
  xml: () => import('highlight.js/lib/languages/xml'),
  css: () => import('highlight.js/lib/languages/css'),
  sql: () => import('highlight.js/lib/languages/sql'),
  ruby: () => import('highlight.js/lib/languages/ruby'),
  php: () => import('highlight.js/lib/languages/php'),
  perl: () => import('highlight.js/lib/languages/perl'),
  lua: () => import('highlight.js/lib/languages/lua'),
  r: () => import('highlight.js/lib/languages/r'),
  ini: () => import('highlight.js/lib/languages/ini'),
  dockerfile: () => import('highlight.js/lib/languages/dockerfile'),
  makefile: () => import('highlight.js/lib/languages/makefile'),
  markdown: () => import('highlight.js/lib/languages/markdown'),
  diff: () => import('highlight.js/lib/languages/diff'),
  elixir: () => import('highlight.js/lib/languages/elixir'),
  erlang: () => import('highlight.js/lib/languages/erlang'),
  haskell: () => import('highlight.js/lib/languages/haskell'),
};

let core: Promise<HLJSApi> | null = null;
const registered = new Map<string, Promise<boolean>>();

function loadCore(): Promise<HLJSApi> {
  core ??= import('highlight.js/lib/core').then(
    (m) => m.default,
    (e: unknown) => {
      core = null;
      throw e;
    },
  );
  return core;
}

/** Loads a language (once); false when it cannot be had. */
export function loadLanguage(language: string): Promise<boolean> {
  const loader = LOADERS[language];
  if (!loader) return Promise.resolve(false);
  let done = registered.get(language);
  if (!done) {
    done = Promise.all([loadCore(), loader()]).then(
      ([hljs, mod]) => {
        hljs.registerLanguage(language, mod.default);
        return true;
      },
      () => {
        registered.delete(language);
        return false;
      },
    );
    registered.set(language, done);
  }
  return done;
}

/** Highlighted HTML for code in a registered language, or null when that language cannot be loaded. */
export async function highlightCode(code: string, language: string): Promise<string | null> {
  if (!(await loadLanguage(language))) return null;
  const hljs = await loadCore();
  try {
    return hljs.highlight(code, { language, ignoreIllegals: true }).value;
  } catch {
    return null;
  }
}

// Language modes of the file editor, each fetched on first use (its own
// chunk) and kept. A language without a mode, or whose mode fails to load,
// is shown as plain text.

import { StreamLanguage, type StreamParser } from '@codemirror/language';
import type { Extension } from '@codemirror/state';

export type LanguageLoader = () => Promise<Extension>;

const stream = <T>(parser: Promise<StreamParser<T>>): Promise<Extension> => parser.then((p) => StreamLanguage.define(p));

/** Languages shown as plain text: no mode is shipped for them. */
export const PLAIN_LANGUAGES: ReadonlySet<string> = new Set(['text', 'zig', 'graphql', 'wgsl', 'makefile']);

/** Editor language → its mode. */
export const LANGUAGE_LOADERS: Readonly<Record<string, LanguageLoader>> = {
  javascript: () => import('@codemirror/lang-javascript').then((m) => m.javascript()),
  typescript: () => import('@codemirror/lang-javascript').then((m) => m.javascript({ typescript: true })),
  jsx: () => import('@codemirror/lang-javascript').then((m) => m.javascript({ jsx: true })),
  tsx: () => import('@codemirror/lang-javascript').then((m) => m.javascript({ jsx: true, typescript: true })),
  python: () => import('@codemirror/lang-python').then((m) => m.python()),
  rust: () => import('@codemirror/lang-rust').then((m) => m.rust()),
  cpp: () => import('@codemirror/lang-cpp').then((m) => m.cpp()),
  c: () => import('@codemirror/lang-cpp').then((m) => m.cpp()),
  java: () => import('@codemirror/lang-java').then((m) => m.java()),
  json: () => import('@codemirror/lang-json').then((m) => m.json()),
  html: () => import('@codemirror/lang-html').then((m) => m.html()),
  css: () => import('@codemirror/lang-css').then((m) => m.css()),
  scss: () => import('@codemirror/lang-sass').then((m) => m.sass()),
  sass: () => import('@codemirror/lang-sass').then((m) => m.sass({ indented: true })),
  less: () => import('@codemirror/lang-less').then((m) => m.less()),
  xml: () => import('@codemirror/lang-xml').then((m) => m.xml()),
  sql: () => import('@codemirror/lang-sql').then((m) => m.sql()),
  yaml: () => import('@codemirror/lang-yaml').then((m) => m.yaml()),
  markdown: () => import('@codemirror/lang-markdown').then((m) => m.markdown()),
  php: () => import('@codemirror/lang-php').then((m) => m.php()),
  go: () => import('@codemirror/lang-go').then((m) => m.go()),
  vue: () => import('@codemirror/lang-vue').then((m) => m.vue()),
  jinja: () => import('@codemirror/lang-jinja').then((m) => m.jinja()),
  svelte: () => import('@replit/codemirror-lang-svelte').then((m) => m.svelte()),
  csharp: () => import('@replit/codemirror-lang-csharp').then((m) => m.csharp()),
  elixir: () => import('codemirror-lang-elixir').then((m) => m.elixir()),
  shell: () => stream(import('@codemirror/legacy-modes/mode/shell').then((m) => m.shell)),
  fish: () => stream(import('@codemirror/legacy-modes/mode/shell').then((m) => m.shell)),
  ruby: () => stream(import('@codemirror/legacy-modes/mode/ruby').then((m) => m.ruby)),
  toml: () => stream(import('@codemirror/legacy-modes/mode/toml').then((m) => m.toml)),
  properties: () => stream(import('@codemirror/legacy-modes/mode/properties').then((m) => m.properties)),
  ini: () => stream(import('@codemirror/legacy-modes/mode/properties').then((m) => m.properties)),
  dotenv: () => stream(import('@codemirror/legacy-modes/mode/properties').then((m) => m.properties)),
  dockerfile: () => stream(import('@codemirror/legacy-modes/mode/dockerfile').then((m) => m.dockerFile)),
  diff: () => stream(import('@codemirror/legacy-modes/mode/diff').then((m) => m.diff)),
  patch: () => stream(import('@codemirror/legacy-modes/mode/diff').then((m) => m.diff)),
  cmake: () => stream(import('@codemirror/legacy-modes/mode/cmake').then((m) => m.cmake)),
  erlang: () => stream(import('@codemirror/legacy-modes/mode/erlang').then((m) => m.erlang)),
  haskell: () => stream(import('@codemirror/legacy-modes/mode/haskell').then((m) => m.haskell)),
  julia: () => stream(import('@codemirror/legacy-modes/mode/julia').then((m) => m.julia)),
  swift: () => stream(import('@codemirror/legacy-modes/mode/swift').then((m) => m.swift)),
  kotlin: () => stream(import('@codemirror/legacy-modes/mode/clike').then((m) => m.kotlin)),
  scala: () => stream(import('@codemirror/legacy-modes/mode/clike').then((m) => m.scala)),
  glsl: () => stream(import('@codemirror/legacy-modes/mode/clike').then((m) => m.shader)),
  ocaml: () => stream(import('@codemirror/legacy-modes/mode/mllike').then((m) => m.oCaml)),
  lua: () => stream(import('@codemirror/legacy-modes/mode/lua').then((m) => m.lua)),
  perl: () => stream(import('@codemirror/legacy-modes/mode/perl').then((m) => m.perl)),
  r: () => stream(import('@codemirror/legacy-modes/mode/r').then((m) => m.r)),
  powershell: () => stream(import('@codemirror/legacy-modes/mode/powershell').then((m) => m.powerShell)),
  groovy: () => stream(import('@codemirror/legacy-modes/mode/groovy').then((m) => m.groovy)),
  nginx: () => stream(import('@codemirror/legacy-modes/mode/nginx').then((m) => m.nginx)),
  nsis: () => stream(import('@codemirror/legacy-modes/mode/nsis').then((m) => m.nsis)),
  rpmspec: () => stream(import('@codemirror/legacy-modes/mode/rpm').then((m) => m.rpmSpec)),
  protobuf: () => stream(import('@codemirror/legacy-modes/mode/protobuf').then((m) => m.protobuf)),
};

/** Loads each language's mode once; concurrent requests share one load. */
export class LanguageCache {
  readonly #loaders: Readonly<Record<string, LanguageLoader>>;
  readonly #modes = new Map<string, Promise<Extension | null>>();
  readonly #warn: (message: string) => void;

  constructor(loaders: Readonly<Record<string, LanguageLoader>> = LANGUAGE_LOADERS, warn: (message: string) => void = console.warn) {
    this.#loaders = loaders;
    this.#warn = warn;
  }

  /** The mode of a language, or null for plain text (no mode, or it failed to load; a failure is tried again next time). */
  load(language: string): Promise<Extension | null> {
    const key = language.toLowerCase();
    const loader = Object.hasOwn(this.#loaders, key) ? this.#loaders[key] : undefined;
    if (!loader) return Promise.resolve(null);
    let mode = this.#modes.get(key);
    if (!mode) {
      mode = loader().catch((e: unknown) => {
        this.#modes.delete(key);
        this.#warn(`editor: the ${key} mode could not be loaded: ${e instanceof Error ? e.message : String(e)}`);
        return null;
      });
      this.#modes.set(key, mode);
    }
    return mode;
  }
}

export const languageCache = new LanguageCache();

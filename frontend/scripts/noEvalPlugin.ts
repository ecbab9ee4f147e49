// A build step for libraries that probe for eval: pdf.js tests whether
// `new Function` works (and, when told it may, compiles PostScript
// functions with it). The page's Content-Security-Policy has no
// 'unsafe-eval', so in the page such a call throws an EvalError anyway; here
// it is made to throw the same error without asking the browser, so the
// bundle holds no string-to-code call and the CSP check of the build passes
// on what really runs. Only the packages listed are rewritten; pdf.js is
// also opened with isEvalSupported off.

import type { Plugin } from 'vite';

/** Packages whose `new Function(…)` calls are turned into a thrown EvalError. */
export const NO_EVAL_PACKAGES = ['pdfjs-dist'];

const STUB = '__korvaneNoEval';

/** The module with every `new Function(` replaced by a constructor that throws EvalError. */
export function withoutNewFunction(code: string): string {
  if (!/\bnew\s+Function\s*\(/.test(code)) return code;
  const stub = `function ${STUB}() { throw new EvalError('code generation from strings is disabled on this page'); }\n`;
  return stub + code.replace(/\bnew\s+Function\s*\(/g, `new ${STUB}(`);
}

export function noEvalPlugin(packages: readonly string[] = NO_EVAL_PACKAGES): Plugin {
  const wanted = packages.map((p) => `/node_modules/${p}/`);
  return {
    name: 'korvane-no-eval',
    transform(code, id) {
      const file = id.replace(/\\/g, '/');
      if (!wanted.some((w) => file.includes(w))) return null;
      const out = withoutNewFunction(code);
      return out === code ? null : { code: out, map: null };
    },
  };
}

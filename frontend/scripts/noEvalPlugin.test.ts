import { runInNewContext } from 'node:vm';
import { describe, expect, it } from 'vitest';
import { scriptProblems } from './check-dist.mjs';
import { noEvalPlugin, withoutNewFunction } from './noEvalPlugin';

describe('withoutNewFunction', () => {
  it('leaves code without the call alone', () => {
    expect(withoutNewFunction('const f = () => 1;')).toBe('const f = () => 1;');
  });

  it('turns the call into an EvalError that a feature probe catches', () => {
    const probe = 'let ok; try { new Function(""); ok = true; } catch (e) { ok = e instanceof EvalError ? "refused" : "other"; } ok;';
    const out = withoutNewFunction(probe);
    expect(scriptProblems(out)).toEqual([]);
    expect(runInNewContext(out, { EvalError })).toBe('refused');
  });
});

describe('noEvalPlugin', () => {
  const transform = (code: string, id: string) => {
    const hook = noEvalPlugin().transform as (code: string, id: string) => { code: string } | null;
    return hook(code, id);
  };

  it.each([
    ['/x/node_modules/pdfjs-dist/build/pdf.mjs', true],
    ['/x/node_modules/other/index.js', false],
    ['/x/src/lib/documents/markdown.ts', false],
  ])('%s rewritten: %s', (id, rewritten) => {
    expect(transform('new Function("")', id) !== null).toBe(rewritten);
  });
});

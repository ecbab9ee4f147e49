#!/usr/bin/env node
// Checks the built page against what its Content-Security-Policy allows
// (script-src 'self', no eval): no inline scripts, no inline event
// handlers, no javascript: URLs, no eval or new Function in the bundles.
//
//   node scripts/check-dist.mjs [dist]
// Plain Node, no dependencies.

import { readdirSync, readFileSync } from 'node:fs';
import { dirname, extname, join, relative, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

/** What in an HTML document the policy would block. */
export function htmlProblems(html) {
  const problems = [];
  const scriptTag = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi;
  for (const m of html.matchAll(scriptTag)) {
    const attrs = m[1] ?? '';
    const body = (m[2] ?? '').trim();
    if (!/\bsrc\s*=/i.test(attrs)) problems.push('inline <script> element');
    else if (body !== '') problems.push('<script src> with inline content');
  }
  for (const m of html.matchAll(/<[a-z][^>]*?\s(on[a-z]+)\s*=/gi)) {
    problems.push(`inline event handler ${m[1]}`);
  }
  if (/\b(?:href|src|action)\s*=\s*["']?\s*javascript:/i.test(html)) problems.push('javascript: URL');
  return problems;
}

/** What in a script the policy would block (no 'unsafe-eval'). */
export function scriptProblems(js) {
  const problems = [];
  if (/(?<![\w$.])eval\s*\(/.test(js)) problems.push('eval()');
  if (/\bnew\s+Function\s*\(/.test(js)) problems.push('new Function()');
  return problems;
}

function listFiles(dir, out = []) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = join(dir, entry.name);
    if (entry.isDirectory()) listFiles(full, out);
    else if (entry.isFile()) out.push(full);
  }
  return out;
}

function main() {
  const dist = resolve(process.argv[2] ?? resolve(dirname(fileURLToPath(import.meta.url)), '../dist'));
  const found = [];
  for (const file of listFiles(dist)) {
    const ext = extname(file).toLowerCase();
    const text = ext === '.html' || ext === '.js' || ext === '.mjs' ? readFileSync(file, 'utf8') : null;
    if (text === null) continue;
    const problems = ext === '.html' ? htmlProblems(text) : scriptProblems(text);
    for (const p of problems) found.push(`${relative(dist, file)}: ${p}`);
  }
  if (found.length > 0) {
    process.stderr.write(`check-dist: the page would break under its Content-Security-Policy:\n  ${found.join('\n  ')}\n`);
    process.exit(1);
  }
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  main();
}

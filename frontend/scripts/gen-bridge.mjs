#!/usr/bin/env node
// Writes the page's typed wrappers for the backend operations
// (src/lib/bridge/generated.ts) from the operation list the C++ bindings are
// generated from too (src/bridge/operations.json at the repository root).
//
//   node scripts/gen-bridge.mjs [--in operations.json] [--out generated.ts]
//
// A type name the page does not know fails the run, so a backend change that
// the page has not caught up with breaks the build instead of drifting.
// Plain Node, no dependencies.

import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const DEFAULT_IN = resolve(here, '../../src/bridge/operations.json');
const DEFAULT_OUT = resolve(here, '../src/lib/bridge/generated.ts');

const SCALARS = new Map([
  ['int64', 'number'],
  ['int', 'number'],
  ['string', 'string'],
  ['bool', 'boolean'],
]);

/** Record names; their interfaces are hand-written in src/lib/bridge/models.ts. */
export const RECORDS = [
  'Host',
  'HostGroup',
  'SSHKey',
  'Workspace',
  'PaneNode',
  'StartupProblem',
  'KeyPassphraseState',
  'PasswordTarget',
  'SSHConnectionParams',
  'SessionInfo',
  'ScanResult',
  'AppKeyStatus',
  'AppKeyInstallResult',
  'HostKeyInfo',
  'AgentStatus',
  'FileEntry',
  'FileContent',
  'TailChunk',
  'ArchiveEntry',
  'UploadEntry',
  'UploadPlan',
  'UploadResult',
  'ClipboardImage',
  'TmuxSessionInfo',
  'IntegrationStatus',
  'TunnelInfo',
  'HostTunnelInfo',
  'FetchExternalURLResult',
  'DockerInfo',
  'Container',
  'ContainerStats',
  'HostImportPreview',
  'HostImportResult',
  'ConnectionLogState',
  'ConnectionReport',
  'MonitorMemStats',
  'DiskRateStat',
  'NetRateStat',
  'MetricsUpdate',
  'MonitorStatus',
];

const IDENT = /^[A-Za-z_$][A-Za-z0-9_$]*$/;
const RESERVED = new Set(
  (
    'break case catch class const continue debugger default delete do else enum export extends false finally ' +
    'for function if import in instanceof new null return super switch this throw true try typeof var void ' +
    'while with yield let static implements interface package private protected public await arguments eval'
  ).split(' '),
);

export class GenError extends Error {}

/**
 * Parses a type of the operation list:
 *   scalar (int64, int, string, bool) | record name | T[] | T? | map<string,T>
 * Returns a tree { kind: 'scalar'|'record'|'list'|'map'|'nullable', ... }.
 */
export function parseType(text, where) {
  if (typeof text !== 'string' || text.trim() === '') {
    throw new GenError(`${where}: missing type`);
  }
  const t = text.trim();
  if (t.endsWith('?')) {
    const inner = parseType(t.slice(0, -1), where);
    if (inner.kind === 'nullable') throw new GenError(`${where}: type "${text}" is marked optional twice`);
    return { kind: 'nullable', of: inner };
  }
  if (t.endsWith('[]')) {
    return { kind: 'list', of: parseType(t.slice(0, -2), where) };
  }
  const map = /^map<\s*string\s*,(.+)>$/.exec(t);
  if (map) {
    return { kind: 'map', of: parseType(map[1], where) };
  }
  const scalar = SCALARS.get(t);
  if (scalar) return { kind: 'scalar', name: t, ts: scalar };
  if (RECORDS.includes(t)) return { kind: 'record', name: t };
  throw new GenError(
    `${where}: unknown type "${text}" — known types are ${[...SCALARS.keys(), ...RECORDS].join(', ')}, ` +
      `T[], T? and map<string,T>; add the record to src/lib/bridge/models.ts and RECORDS in scripts/gen-bridge.mjs`,
  );
}

function tsType(type) {
  switch (type.kind) {
    case 'scalar':
      return type.ts;
    case 'record':
      return type.name;
    case 'list': {
      const inner = tsType(type.of);
      return type.of.kind === 'nullable' ? `(${inner})[]` : `${inner}[]`;
    }
    case 'map':
      return `Record<string, ${tsType(type.of)}>`;
    case 'nullable':
      return `${tsType(type.of)} | null`;
  }
  throw new GenError(`unhandled type kind ${type.kind}`);
}

function collectRecords(type, into) {
  if (type.kind === 'record') into.add(type.name);
  else if (type.of) collectRecords(type.of, into);
}

function paramName(name, where) {
  if (typeof name !== 'string' || !IDENT.test(name)) {
    throw new GenError(`${where}: parameter name ${JSON.stringify(name)} is not an identifier`);
  }
  return RESERVED.has(name) ? `${name}_` : name;
}

/** Validates the operation list and returns the generated TypeScript source. */
export function generateSource(list, sourceLabel = 'src/bridge/operations.json') {
  if (!list || typeof list !== 'object' || !Array.isArray(list.services)) {
    throw new GenError('the operation list has no "services" array');
  }
  const usedRecords = new Set();
  const serviceNames = new Set();
  const blocks = [];
  const needs = { nullable: false, list: false, map: false, void: false };

  for (const service of list.services) {
    const sname = service?.name;
    if (typeof sname !== 'string' || !IDENT.test(sname) || RESERVED.has(sname)) {
      throw new GenError(`service name ${JSON.stringify(sname)} is not an identifier`);
    }
    if (serviceNames.has(sname)) throw new GenError(`service ${sname} is listed twice`);
    serviceNames.add(sname);
    if (!Array.isArray(service.operations)) throw new GenError(`${sname}: no "operations" array`);

    const opNames = new Set();
    const lines = [];
    for (const op of service.operations) {
      const oname = op?.name;
      if (typeof oname !== 'string' || !IDENT.test(oname)) {
        throw new GenError(`${sname}: operation name ${JSON.stringify(oname)} is not an identifier`);
      }
      const where = `${sname}.${oname}`;
      if (opNames.has(oname)) throw new GenError(`${where} is listed twice`);
      opNames.add(oname);
      if (op.kind !== undefined && typeof op.kind !== 'string') throw new GenError(`${where}: "kind" must be a string`);
      if (op.ordered !== undefined && typeof op.ordered !== 'boolean') {
        throw new GenError(`${where}: "ordered" must be true or false`);
      }

      const params = op.params ?? [];
      if (!Array.isArray(params)) throw new GenError(`${where}: "params" must be a list`);
      const seen = new Set();
      const args = params.map((p, i) => {
        if (!Array.isArray(p) || p.length !== 2) {
          throw new GenError(`${where}: parameter ${i + 1} must be a [name, type] pair`);
        }
        const name = paramName(p[0], where);
        if (seen.has(name)) throw new GenError(`${where}: parameter "${p[0]}" is listed twice`);
        seen.add(name);
        const type = parseType(p[1], `${where} parameter "${p[0]}"`);
        collectRecords(type, usedRecords);
        return { name, ts: tsType(type) };
      });

      const resultText = op.result;
      let returns;
      let body;
      const argList = `[${args.map((a) => a.name).join(', ')}]`;
      const id = JSON.stringify(where);
      if (resultText === 'void') {
        needs.void = true;
        returns = 'void';
        body = `call<unknown>(${id}, ${argList}).then(toVoid)`;
      } else {
        const type = parseType(resultText, `${where} result`);
        collectRecords(type, usedRecords);
        returns = tsType(type);
        if (type.kind === 'nullable') {
          needs.nullable = true;
          body = `call<${returns} | undefined>(${id}, ${argList}).then(orNull)`;
        } else if (type.kind === 'list') {
          needs.list = true;
          body = `call<${returns} | null | undefined>(${id}, ${argList}).then(orList)`;
        } else if (type.kind === 'map') {
          needs.map = true;
          body = `call<${returns} | null | undefined>(${id}, ${argList}).then(orMap)`;
        } else {
          body = `call<${returns}>(${id}, ${argList})`;
        }
      }
      const signature = args.map((a) => `${a.name}: ${a.ts}`).join(', ');
      const doc = `${oname}(${params.map((p) => `${p[0]} ${p[1]}`).join(', ')}) → ${resultText}`;
      lines.push(`  /** ${doc} */`);
      lines.push(`  ${oname}(${signature}): Promise<${returns}> {`);
      lines.push(`    return ${body};`);
      lines.push(`  },`);
    }
    blocks.push(`export const ${sname} = {\n${lines.join('\n')}\n} as const;`);
  }

  const out = [];
  out.push(`// Generated by scripts/gen-bridge.mjs from ${sourceLabel}. Do not edit: run \`npm run gen\`.`);
  out.push('');
  out.push(`import { call } from './runtime';`);
  if (usedRecords.size > 0) {
    out.push(`import type { ${[...usedRecords].sort().join(', ')} } from './models';`);
  }
  out.push('');
  if (needs.void) out.push('const toVoid = (): void => undefined;');
  if (needs.nullable) out.push('const orNull = <T>(v: T | null | undefined): T | null => v ?? null;');
  if (needs.list) out.push('const orList = <T>(v: T[] | null | undefined): T[] => v ?? [];');
  if (needs.map) {
    out.push(
      'const orMap = <T>(v: Record<string, T> | null | undefined): Record<string, T> => v ?? {};',
    );
  }
  out.push('');
  out.push(blocks.join('\n\n'));
  out.push('');
  return out.join('\n');
}

function parseArgs(argv) {
  const opts = { in: DEFAULT_IN, out: DEFAULT_OUT };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if ((a === '--in' || a === '--out') && argv[i + 1] !== undefined) {
      opts[a.slice(2)] = resolve(argv[++i]);
    } else {
      throw new GenError(`unknown argument ${a}; usage: gen-bridge.mjs [--in operations.json] [--out generated.ts]`);
    }
  }
  return opts;
}

function main() {
  try {
    const opts = parseArgs(process.argv.slice(2));
    let text;
    try {
      text = readFileSync(opts.in, 'utf8');
    } catch (e) {
      throw new GenError(`cannot read ${opts.in}: ${e.message}`);
    }
    let list;
    try {
      list = JSON.parse(text);
    } catch (e) {
      throw new GenError(`${opts.in} is not valid JSON: ${e.message}`);
    }
    const source = generateSource(list);
    let current = null;
    try {
      current = readFileSync(opts.out, 'utf8');
    } catch {
      // not generated yet
    }
    // Leave an unchanged file alone so watchers don't rebuild for nothing.
    if (current !== source) {
      mkdirSync(dirname(opts.out), { recursive: true });
      writeFileSync(opts.out, source);
    }
  } catch (e) {
    if (e instanceof GenError) {
      process.stderr.write(`gen-bridge: ${e.message}\n`);
      process.exit(1);
    }
    throw e;
  }
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  main();
}

import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

const script = fileURLToPath(new URL('./gen-bridge.mjs', import.meta.url));

const fixture = {
  services: [
    {
      name: 'App',
      operations: [
        { name: 'GetVersion', params: [], result: 'string' },
        { name: 'GetHost', params: [['id', 'int64']], result: 'Host?' },
        { name: 'GetHosts', params: [], result: 'Host[]' },
        {
          name: 'SavePrefs',
          params: [
            ['id', 'int64'],
            ['roots', 'string[]'],
            ['showHidden', 'bool'],
          ],
          result: 'void',
          kind: 'hash',
          ordered: true,
        },
        { name: 'GetEnv', params: [], result: 'map<string,string>' },
        { name: 'Held', params: [['target', 'PasswordTarget?']], result: 'bool' },
        { name: 'GetStartupProblem', params: [], result: 'StartupProblem' },
      ],
    },
    {
      name: 'Term',
      operations: [{ name: 'Write', params: [['delete', 'string']], result: 'int' }],
    },
  ],
};

let dir = '';

beforeEach(() => {
  dir = mkdtempSync(join(tmpdir(), 'gen-bridge-'));
});

afterEach(() => {
  rmSync(dir, { recursive: true, force: true });
});

function run(list: unknown) {
  const input = join(dir, 'operations.json');
  const output = join(dir, 'generated.ts');
  writeFileSync(input, typeof list === 'string' ? list : JSON.stringify(list));
  const r = spawnSync(process.execPath, [script, '--in', input, '--out', output], { encoding: 'utf8', timeout: 20_000 });
  return { status: r.status, stderr: r.stderr, output, written: existsSync(output) };
}

describe('gen-bridge', () => {
  it('writes one typed object per service', () => {
    const r = run(fixture);
    expect(r.stderr).toBe('');
    expect(r.status).toBe(0);
    const source = readFileSync(r.output, 'utf8');
    for (const signature of [
      'export const App = {',
      'export const Term = {',
      'GetVersion(): Promise<string>',
      'GetHost(id: number): Promise<Host | null>',
      'GetHosts(): Promise<Host[]>',
      'SavePrefs(id: number, roots: string[], showHidden: boolean): Promise<void>',
      'GetEnv(): Promise<Record<string, string>>',
      'Held(target: PasswordTarget | null): Promise<boolean>',
      'GetStartupProblem(): Promise<StartupProblem>',
      'Write(delete_: string): Promise<number>',
    ]) {
      expect(source).toContain(signature);
    }
    expect(source).toMatch(/^import type \{ Host, PasswordTarget, StartupProblem \} from '\.\/models';$/m);
  });

  it('generated wrappers call the bridge and normalise absent results', async () => {
    const r = run(fixture);
    expect(r.status).toBe(0);
    // Stand-ins for the modules the generated file imports.
    writeFileSync(
      join(dir, 'runtime.ts'),
      `export const calls: Array<[string, unknown[]]> = [];
       export let reply: unknown = undefined;
       export function setReply(v: unknown) { reply = v; }
       export function call<T>(op: string, args: readonly unknown[]): Promise<T> {
         calls.push([op, [...args]]);
         return Promise.resolve(reply as T);
       }`,
    );
    writeFileSync(join(dir, 'models.ts'), 'export {};');
    const runtime = await import(pathToFileURL(join(dir, 'runtime.ts')).href);
    const gen = await import(pathToFileURL(r.output).href);

    const cases: Array<[string, unknown[], unknown, unknown]> = [
      ['App.GetHosts', [], undefined, []],
      ['App.GetHosts', [], null, []],
      ['App.GetHosts', [], [{ id: 1 }], [{ id: 1 }]],
      ['App.GetHost', [3], undefined, null],
      ['App.GetHost', [3], { id: 3 }, { id: 3 }],
      ['App.GetEnv', [], null, {}],
      ['App.GetEnv', [], { A: 'b' }, { A: 'b' }],
      ['App.SavePrefs', [1, ['/srv'], true], 'ignored', undefined],
      ['App.GetVersion', [], '1.0', '1.0'],
      ['App.GetStartupProblem', [], null, null],
      ['Term.Write', ['x'], 5, 5],
    ];
    for (const [op, args, reply, expected] of cases) {
      const [service, name] = op.split('.') as [string, string];
      runtime.calls.length = 0;
      runtime.setReply(reply);
      const result = await gen[service][name](...args);
      expect(result, `${op} with ${JSON.stringify(reply)}`).toStrictEqual(expected);
      expect(runtime.calls).toEqual([[op, args]]);
    }
  });

  it('leaves an unchanged file untouched', () => {
    const { output } = run(fixture);
    const past = new Date(Date.now() - 3_600_000);
    utimesSync(output, past, past);
    run(fixture);
    expect(Math.abs(statSync(output).mtimeMs - past.getTime())).toBeLessThan(1000);
  });

  it.each([
    ['an unknown result type', { name: 'A', params: [], result: 'Hots' }, /App\.A result: unknown type "Hots"/],
    [
      'an unknown parameter type',
      { name: 'A', params: [['x', 'uint64']], result: 'void' },
      /App\.A parameter "x": unknown type "uint64"/,
    ],
    ['an unknown list element', { name: 'A', params: [], result: 'Tunnel[]' }, /unknown type "Tunnel"/],
    ['a missing result', { name: 'A', params: [] }, /App\.A result: missing type/],
    ['a malformed parameter', { name: 'A', params: [['x']], result: 'void' }, /parameter 1 must be a \[name, type\] pair/],
    ['a parameter that is no identifier', { name: 'A', params: [['a-b', 'int']], result: 'void' }, /not an identifier/],
    ['a doubly optional type', { name: 'A', params: [], result: 'Host??' }, /optional twice/],
  ])('fails on %s', (_name, op, message) => {
    const r = run({ services: [{ name: 'App', operations: [op] }] });
    expect(r.status).toBe(1);
    expect(r.stderr).toMatch(message);
    expect(r.written).toBe(false);
  });

  it.each([
    ['no services', {}, /no "services" array/],
    ['a service listed twice', { services: [{ name: 'A', operations: [] }, { name: 'A', operations: [] }] }, /listed twice/],
    [
      'an operation listed twice',
      { services: [{ name: 'A', operations: [{ name: 'X', params: [], result: 'void' }, { name: 'X', params: [], result: 'int' }] }] },
      /A\.X is listed twice/,
    ],
    ['broken JSON', '{"services": [', /not valid JSON/],
  ])('fails on %s', (_name, list, message) => {
    const r = run(list);
    expect(r.status).toBe(1);
    expect(r.stderr).toMatch(message);
  });
});

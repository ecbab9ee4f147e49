import { describe, expect, it } from 'vitest';
import type { ContainerPort, ContainerStats } from '../bridge/models';
import {
  DEFAULT_SORT,
  appendLines,
  isStreamKey,
  nameHover,
  nextSort,
  portBadges,
  publicPorts,
  rowButtons,
  rowColumns,
  shellEnd,
  sortArrow,
  splitStatus,
  startSize,
  visibleContainers,
  type SortOrder,
} from './dockerRules';

const port = (privatePort: number, publicPort: number | undefined, type = 'tcp', ip = '0.0.0.0'): ContainerPort => ({
  ip,
  privatePort,
  type,
  ...(publicPort !== undefined ? { publicPort } : {}),
});

describe('publicPorts', () => {
  const cases: Array<[string, ContainerPort[], string[]]> = [
    ['IPv4 and IPv6 bindings of one port make one badge', [port(8080, 8083), port(8080, 8083, 'tcp', '::')], ['8083:8080']],
    ['tcp and udp of one port are two badges', [port(53, 53, 'udp'), port(53, 53)], ['53:53', '53:53/udp']],
    ['unpublished ports are left out', [port(5432, undefined), port(80, 8000)], ['8000:80']],
    ['sorted by public port, not by text', [port(80, 9000), port(443, 10443), port(22, 2222)], ['2222:22', '9000:80', '10443:443']],
    ['no ports', [], []],
  ];
  for (const [name, ports, expected] of cases) it(name, () => expect(publicPorts(ports)).toEqual(expected));

  it('shows three badges and folds the rest into "+n"', () => {
    expect(portBadges(['1:1', '2:2', '3:3', '4:4', '5:5'])).toEqual({ shown: ['1:1', '2:2', '3:3'], rest: ['4:4', '5:5'] });
    expect(portBadges(['1:1'])).toEqual({ shown: ['1:1'], rest: [] });
  });
});

describe('splitStatus', () => {
  const cases: Array<[string, { text: string; chip: string | null }]> = [
    ['Up 2 weeks (unhealthy)', { text: 'Up 2 weeks', chip: 'unhealthy' }],
    ['Up 3 hours (healthy)', { text: 'Up 3 hours', chip: 'healthy' }],
    ['Up 5 seconds (health: starting)', { text: 'Up 5 seconds', chip: 'starting' }],
    ['Up 2 days (Paused)', { text: 'Up 2 days', chip: 'paused' }],
    ['Up 1 minute ( Healthy )', { text: 'Up 1 minute', chip: 'healthy' }],
    ['Exited (2) 5 months ago', { text: 'Exited (2) 5 months ago', chip: null }],
    ['Restarting (1) 3 seconds ago', { text: 'Restarting (1) 3 seconds ago', chip: null }],
    ['Created', { text: 'Created', chip: null }],
  ];
  for (const [status, expected] of cases) it(status, () => expect(splitStatus(status)).toEqual(expected));
});

describe('listing order', () => {
  const list = [
    { name: 'web', state: 'exited', createdAt: 300 },
    { name: 'api', state: 'running', createdAt: 100 },
    { name: 'cache', state: 'paused', createdAt: 200 },
    { name: 'Batch', state: 'created', createdAt: 400 },
    { name: 'queue', state: 'restarting', createdAt: 50 },
  ];
  const names = (order: SortOrder, showStopped = true) => visibleContainers(list, showStopped, order).map((c) => c.name);

  const cases: Array<[string, SortOrder, boolean, string[]]> = [
    ['state desc (the default): higher rank first', DEFAULT_SORT, true, ['api', 'queue', 'cache', 'Batch', 'web']],
    ['state asc reverses it', { key: 'state', dir: 'asc' }, true, ['web', 'Batch', 'cache', 'queue', 'api']],
    ['name asc: alphabetical by locale', { key: 'name', dir: 'asc' }, true, ['api', 'Batch', 'cache', 'queue', 'web']],
    ['created desc: newest first', { key: 'created', dir: 'desc' }, true, ['Batch', 'web', 'cache', 'api', 'queue']],
    ['created asc: oldest first', { key: 'created', dir: 'asc' }, true, ['queue', 'api', 'cache', 'web', 'Batch']],
    ['stopped hidden: running, paused and restarting only', DEFAULT_SORT, false, ['api', 'queue', 'cache']],
  ];
  for (const [name, order, showStopped, expected] of cases) it(name, () => expect(names(order, showStopped)).toEqual(expected));

  it('a header click flips the current key and starts other keys in their own direction', () => {
    const steps: Array<[SortOrder, 'name' | 'state' | 'created', SortOrder]> = [
      [DEFAULT_SORT, 'state', { key: 'state', dir: 'asc' }],
      [DEFAULT_SORT, 'name', { key: 'name', dir: 'asc' }],
      [{ key: 'name', dir: 'asc' }, 'name', { key: 'name', dir: 'desc' }],
      [{ key: 'name', dir: 'asc' }, 'created', { key: 'created', dir: 'desc' }],
      [{ key: 'created', dir: 'desc' }, 'state', { key: 'state', dir: 'desc' }],
    ];
    for (const [from, key, to] of steps) expect(nextSort(from, key)).toEqual(to);
    expect(['name', 'state', 'created'].map((k) => sortArrow({ key: 'name', dir: 'asc' }, k as 'name'))).toEqual(['↑', '↕', '↕']);
    expect(sortArrow(DEFAULT_SORT, 'state')).toBe('↓');
  });
});

describe('rowButtons', () => {
  const cases: Array<[string, { shell: boolean; toggle: string | null; stop: boolean }]> = [
    ['running', { shell: true, toggle: 'pause', stop: true }],
    ['paused', { shell: false, toggle: 'unpause', stop: true }],
    ['restarting', { shell: false, toggle: null, stop: true }],
    ['exited', { shell: false, toggle: 'start', stop: false }],
    ['created', { shell: false, toggle: 'start', stop: false }],
    ['dead', { shell: false, toggle: null, stop: false }],
  ];
  for (const [state, expected] of cases) it(state, () => expect(rowButtons(state)).toEqual(expected));
});

describe('row layout', () => {
  const stats: ContainerStats = { id: 'a', cpu: 12.345, memMB: 255.6, memLimitMB: 1024, netRxMB: 0, netTxMB: 0 };

  it('drops the statistics column when compact and adds the image column on request', () => {
    expect(rowColumns(false, false)).toBe('14px minmax(0, 1fr) minmax(100px, 130px) 92px 28px 130px');
    expect(rowColumns(true, false)).toBe('14px minmax(120px, 1fr) minmax(100px, 130px) minmax(120px, 1.6fr) 92px 28px 130px');
    expect(rowColumns(false, true)).toBe('14px minmax(0, 1fr) minmax(100px, 130px) 28px 130px');
  });

  it('puts CPU and memory into the name hover text only when compact', () => {
    expect(nameHover('api', stats, true)).toBe('api — 12.3% · 256M');
    expect(nameHover('api', stats, false)).toBe('api');
    expect(nameHover('api', undefined, true)).toBe('api');
  });
});

describe('container shells', () => {
  const cases: Array<[string, Parameters<typeof shellEnd>[0], ReturnType<typeof shellEnd>]> = [
    ['bash gone within 1.5 s: retry with sh', { shell: 'bash', livedMs: 300, code: 126, used: false }, { kind: 'retry', fallback: 'sh' }],
    ['bash ended quickly after the user typed: no retry', { shell: 'bash', livedMs: 900, code: 127, used: true }, { kind: 'exited', code: 127 }],
    ['sh gone at once: missing', { shell: 'sh', livedMs: 300, code: 127, used: false }, { kind: 'missing' }],
    ['sh gone at once with 126: missing', { shell: 'sh', livedMs: 10, code: 126, used: false }, { kind: 'missing' }],
    ['a used shell that ends with 127 exited', { shell: 'bash', livedMs: 5000, code: 127, used: true }, { kind: 'exited', code: 127 }],
    ['a shell that lived 1.5 s counts as alive', { shell: 'sh', livedMs: 1500, code: 127, used: false }, { kind: 'exited', code: 127 }],
    ['another positive code', { shell: 'zsh', livedMs: 9000, code: 2, used: true }, { kind: 'exited', code: 2 }],
    ['code 0', { shell: 'bash', livedMs: 9000, code: 0, used: true }, { kind: 'closed' }],
    ['unknown code', { shell: 'bash', livedMs: 9000, code: -1, used: false }, { kind: 'closed' }],
  ];
  for (const [name, facts, expected] of cases) it(name, () => expect(shellEnd(facts)).toEqual(expected));

  it('starts with the proposed size, 80×24 standing in for what is missing', () => {
    expect(startSize({ cols: 120, rows: 40 })).toEqual({ cols: 120, rows: 40 });
    expect(startSize(undefined)).toEqual({ cols: 80, rows: 24 });
    expect(startSize({ cols: 0, rows: Number.NaN })).toEqual({ cols: 80, rows: 24 });
    expect(startSize({ cols: Infinity, rows: 30 })).toEqual({ cols: 80, rows: 30 });
  });

  it('accepts only stream keys of letters, digits and "-" up to 64', () => {
    expect(isStreamKey(crypto.randomUUID())).toBe(true);
    expect(isStreamKey('a'.repeat(64))).toBe(true);
    expect(isStreamKey('a'.repeat(65))).toBe(false);
    expect(isStreamKey('with_underscore')).toBe(false);
    expect(isStreamKey('')).toBe(false);
  });
});

describe('appendLines', () => {
  it('keeps the newest lines up to the cap', () => {
    expect(appendLines(['a', 'b'], ['c'], 3)).toEqual(['a', 'b', 'c']);
    expect(appendLines(['a', 'b', 'c'], ['d', 'e'], 3)).toEqual(['c', 'd', 'e']);
    expect(appendLines(['a'], ['b', 'c', 'd', 'e'], 3)).toEqual(['c', 'd', 'e']);
  });

  it('caps at 2000 lines by default', () => {
    const many = Array.from({ length: 2500 }, (_, i) => `line ${i}`);
    const kept = appendLines([], many);
    expect(kept).toHaveLength(2000);
    expect(kept[0]).toBe('line 500');
  });
});

import { describe, expect, it } from 'vitest';
import type { AgentStatus, SSHKey } from '../../bridge/models';
import {
  LIMIT_RANGES,
  agentBlockReason,
  editorTabs,
  hasStoredSecret,
  limitFromText,
  namePlaceholder,
  numberText,
  portFromText,
  selectableKeys,
  snapToStep,
} from './editorOptions';

function key(name: string, privatePath: string, id = 0): SSHKey {
  return { id, name, privatePath, fingerprint: '', hasPassphrase: false, sortOrder: 0, createdAt: '', updatedAt: '' };
}

function agent(available: boolean, reason = ''): AgentStatus {
  return { available, reason, keys: available ? 1 : 0, socket: '' };
}

describe('tabs', () => {
  it.each([
    [false, ['connection', 'features', 'appearance', 'limits']],
    [true, ['connection', 'features', 'appearance', 'limits', 'system']],
  ])('saved %s → %j', (saved, tabs) => {
    expect(editorTabs(saved)).toEqual(tabs);
  });
});

describe('selectable keys', () => {
  const registered = [key('work', '/home/me/.ssh/work', 4)];
  const found = [key('id_ed25519', '/home/me/.ssh/id_ed25519'), key('work', '/home/me/.ssh/work')];

  it.each<[string, SSHKey[] | null, SSHKey[] | null, string[]]>([
    ['registered first, found keys not registered after', registered, found, ['/home/me/.ssh/work', '/home/me/.ssh/id_ed25519']],
    ['a failed registered list counts as empty', null, found, ['/home/me/.ssh/id_ed25519', '/home/me/.ssh/work']],
    ['a failed scan counts as empty', registered, null, ['/home/me/.ssh/work']],
    ['both failed', null, null, []],
    ['a path found twice is listed once', [], [found[0] as SSHKey, found[0] as SSHKey], ['/home/me/.ssh/id_ed25519']],
  ])('%s', (_name, reg, scan, paths) => {
    expect(selectableKeys(reg, scan).map((k) => k.privatePath)).toEqual(paths);
  });

  it('keeps the registered record (with its id) over the found one of the same path', () => {
    expect(selectableKeys(registered, found)[0]?.id).toBe(4);
  });
});

describe('agent choice', () => {
  it.each<[string, AgentStatus | null, string | null]>([
    ['no answer yet', null, null],
    ['an agent with keys', agent(true), null],
    ['unsupported', agent(false, 'unsupported'), 'unsupported'],
    ['no socket', agent(false, 'no_socket'), 'no_socket'],
    ['unreachable', agent(false, 'unreachable'), 'unreachable'],
    ['no keys', agent(false, 'no_keys'), 'no_keys'],
    ['an unavailable agent with a reason the page does not know', agent(false, 'odd'), 'unreachable'],
  ])('%s → %s', (_name, status, reason) => {
    expect(agentBlockReason(status)).toBe(reason);
  });
});

describe('stored secret', () => {
  it.each([
    [null, false],
    [{}, false],
    [{ passwordHash: '' }, false],
    [{ passwordHash: 'enc:abc' }, true],
  ])('%j → %s', (host, stored) => {
    expect(hasStoredSecret(host)).toBe(stored);
  });
});

describe('number fields', () => {
  it.each<[number, string]>([
    [22, '22'],
    [0, '0'],
    [Number.NaN, ''],
  ])('%s shows as %j', (value, text) => {
    expect(numberText(value)).toBe(text);
  });

  it.each<[string | number | null, number]>([
    ['2222', 2222],
    [2222, 2222],
    [null, Number.NaN],
    ['', Number.NaN],
    ['  ', Number.NaN],
    ['0', 0],
  ])('port %j → %s', (text, port) => {
    expect(portFromText(text)).toBe(port);
  });

  it.each<[string | number | null, keyof typeof LIMIT_RANGES, number]>([
    ['', 'maxTerminals', 0],
    [null, 'maxTerminals', 0],
    [12, 'maxTerminals', 12],
    ['-3', 'maxTerminals', 0],
    ['7', 'maxTerminals', 7],
    ['21', 'maxTerminals', 20],
    ['4.9', 'maxTerminals', 4],
    ['40000', 'sftpMaxTextKB', 32768],
    ['33', 'sftpMaxImageMB', 32],
    ['abc', 'scrollback', 0],
    ['250000', 'scrollback', 100000],
  ])('limit %j in %s → %s', (text, field, value) => {
    expect(limitFromText(text, LIMIT_RANGES[field])).toBe(value);
  });

  it.each<[number, number]>([
    [1, 0],
    [249, 0],
    [250, 500],
    [10100, 10000],
    [100000, 100000],
  ])('scrollback %s snaps to %s', (value, snapped) => {
    expect(snapToStep(value, LIMIT_RANGES.scrollback)).toBe(snapped);
  });

  it('a range without a step leaves the value alone', () => {
    expect(snapToStep(7, LIMIT_RANGES.maxTerminals)).toBe(7);
  });
});

describe('name placeholder', () => {
  it.each([
    ['', '', 'user@hostname'],
    [' admin ', '', 'admin@hostname'],
    ['', 'db.example', 'user@db.example'],
    ['root', 'db.example', 'root@db.example'],
  ])('%j, %j → %s', (user, host, text) => {
    expect(namePlaceholder(user, host)).toBe(text);
  });
});

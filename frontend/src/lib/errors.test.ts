import { afterEach, describe, expect, it } from 'vitest';
import { t } from '../i18n';
import { bridgeError } from './bridge/client';
import {
  codeText,
  errorText,
  isConnectFailure,
  parseBridgeError,
  reportError,
  withErrorToast,
  type ParsedError,
} from './errors';
import { toasts } from './stores/toastStore.svelte';

const envelope = (record: object): Error => new Error(JSON.stringify(record));

describe('parseBridgeError', () => {
  const cases: Array<[string, unknown, ParsedError]> = [
    [
      'backend rejection with a coded cause',
      envelope({
        message: 'SSH_006: no such host',
        cause: { code: 'SSH_006', message: 'no such host' },
        kind: 'RuntimeError',
      }),
      { code: 'SSH_006', message: 'no such host' },
    ],
    ['coded text', 'SSH_003: dial timeout', { code: 'SSH_003', message: 'dial timeout' }],
    ['coded Error', new Error('SSH_003: dial timeout'), { code: 'SSH_003', message: 'dial timeout' }],
    ['text without a code', 'connection refused', { code: 'SYS_000', message: 'connection refused' }],
    [
      'TypeError record without cause',
      envelope({ message: 'App.GetHost expects 1 arguments, got 0', kind: 'TypeError' }),
      { code: 'SYS_000', message: 'App.GetHost expects 1 arguments, got 0' },
    ],
    [
      'the rest may span lines and is trimmed',
      'KEY_001:\n  bad header\nsecond line  \n',
      { code: 'KEY_001', message: 'bad header\nsecond line' },
    ],
    ['no blank after the colon', 'ABCDEF_123:x', { code: 'ABCDEF_123', message: 'x' }],
    ['several blanks after the colon', 'DB_001: \t  disk full', { code: 'DB_001', message: 'disk full' }],
    [
      'cause code without cause message takes the envelope message',
      envelope({ message: 'dial failed', cause: { code: 'SSH_003' } }),
      { code: 'SSH_003', message: 'dial failed' },
    ],
    [
      'cause code without any message takes the whole text',
      new Error('{"cause":{"code":"SSH_004"}}'),
      { code: 'SSH_004', message: '{"cause":{"code":"SSH_004"}}' },
    ],
    [
      'envelope message with a code and no coded cause',
      envelope({ message: 'DB_002: disk full', kind: 'RuntimeError' }),
      { code: 'DB_002', message: 'disk full' },
    ],
    [
      'a cause without a code does not count',
      envelope({ message: 'AUTH_001: denied', cause: { message: 'ignored' } }),
      { code: 'AUTH_001', message: 'denied' },
    ],
    [
      'an envelope inside the message',
      envelope({ message: JSON.stringify({ message: 'x', cause: { code: 'KEY_002', message: 'wrong' } }) }),
      { code: 'KEY_002', message: 'wrong' },
    ],
    ['text that only looks like JSON', '{not json', { code: 'SYS_000', message: '{not json' }],
    ['JSON without message or cause', '{"kind":"RuntimeError"}', { code: 'SYS_000', message: '{"kind":"RuntimeError"}' }],
    ['code not at the start', 'failed: SSH_003: timeout', { code: 'SYS_000', message: 'failed: SSH_003: timeout' }],
    ['one letter is too few', 'S_001: x', { code: 'SYS_000', message: 'S_001: x' }],
    ['seven letters are too many', 'ABCDEFG_001: x', { code: 'SYS_000', message: 'ABCDEFG_001: x' }],
    ['lower case is no code', 'ssh_003: x', { code: 'SYS_000', message: 'ssh_003: x' }],
    ['two digits are too few', 'SSH_03: x', { code: 'SYS_000', message: 'SSH_03: x' }],
    ['four digits are too many', 'SSH_0031: x', { code: 'SYS_000', message: 'SSH_0031: x' }],
    ['no colon', 'SSH_003 timeout', { code: 'SYS_000', message: 'SSH_003 timeout' }],
    ['a disconnected bridge', new Error(JSON.stringify({ message: 'bridge disconnected', kind: 'RuntimeError' })), {
      code: 'SYS_000',
      message: 'bridge disconnected',
    }],
    ['the client\'s own rejection', bridgeError({ message: 'SSH_007: refused', kind: 'RuntimeError' }), {
      code: 'SSH_007',
      message: 'refused',
    }],
    ['null', null, { code: 'SYS_000', message: 'null' }],
    ['undefined', undefined, { code: 'SYS_000', message: 'undefined' }],
    ['a number', 42, { code: 'SYS_000', message: '42' }],
    ['an Error without message', new Error(''), { code: 'SYS_000', message: '' }],
    ['an object with a message', { message: 'AUTH_003: locked' }, { code: 'AUTH_003', message: 'locked' }],
  ];

  it.each(cases)('%s', (_name, input, expected) => {
    expect(parseBridgeError(input)).toStrictEqual(expected);
  });

  it('carries the host label when one is given', () => {
    expect(parseBridgeError('SSH_003: x', 'web-1')).toStrictEqual({ code: 'SSH_003', message: 'x', hostLabel: 'web-1' });
  });
});

describe('errorText', () => {
  it.each([
    ['known code with detail', 'SSH_003: dial timeout', 'Connection timeout (dial timeout)'],
    [
      'backend rejection',
      envelope({ message: 'SSH_006: no such host', cause: { code: 'SSH_006', message: 'no such host' } }),
      'Host not found — the name could not be resolved (no such host)',
    ],
    ['known code without detail', 'SSH_004:   ', 'Network unreachable'],
    ['text without a code', 'boom', 'Internal system error (boom)'],
    ['untranslated code keeps the detail alone', 'XYZ_999: strange thing', 'strange thing'],
    ['untranslated code without detail', 'XYZ_999:', 'An unknown error occurred'],
  ])('%s', (_name, input, text) => {
    expect(errorText(input, t)).toBe(text);
  });

  it('treats any key-shaped answer as missing, whatever the catalogue', () => {
    const echo = (key: string): string => (key === 'errors.UNKNOWN' ? '?' : key);
    expect(errorText('SSH_003: late', echo)).toBe('late');
  });
});

describe('reporting', () => {
  afterEach(() => toasts.reset());

  it('shows the parsed error with its host and stickiness', () => {
    const error = envelope({ message: 'SSH_006: no such host', cause: { code: 'SSH_006', message: 'no such host' } });
    reportError(error, 'db-2', true);
    expect(toasts.items).toHaveLength(1);
    expect(toasts.items[0]).toMatchObject({ code: 'SSH_006', message: 'no such host', hosts: ['db-2'], sticky: true });
  });

  it('is not sticky unless asked', () => {
    reportError('boom');
    expect(toasts.items[0]).toMatchObject({ code: 'SYS_000', message: 'boom', hosts: [], sticky: false });
  });

  it('withErrorToast resolves to undefined on failure and reports it', async () => {
    await expect(withErrorToast(() => Promise.reject(new Error('DB_001: read-only')))).resolves.toBeUndefined();
    expect(toasts.items.map((x) => x.code)).toEqual(['DB_001']);
  });

  it('withErrorToast passes a result through without a toast', async () => {
    await expect(withErrorToast(() => Promise.resolve(7))).resolves.toBe(7);
    expect(toasts.items).toHaveLength(0);
  });
});

describe('codeText', () => {
  it.each([
    ['SSH_003', 'Connection timeout'],
    ['XYZ_999', 'An unknown error occurred'],
  ])('%s → %s', (code, text) => {
    expect(codeText(code, t)).toBe(text);
  });
});

describe('isConnectFailure', () => {
  it.each([
    ['SSH_000: x', true],
    ['SSH_003: x', true],
    ['SSH_004: x', true],
    ['SSH_006: x', true],
    ['SSH_007: x', true],
    ['KEY_002: x', true],
    ['AUTH_003: x', true],
    ['AUTH_005: x', true],
    ['AUTH_001: x', false],
    ['SSH_001: x', false],
    ['KEY_001: x', false],
    ['plain failure', false],
  ])('%s → %s', (input, expected) => {
    expect(isConnectFailure(new Error(input))).toBe(expected);
  });

  it('reads the code of a backend rejection', () => {
    expect(isConnectFailure(envelope({ message: 'x', cause: { code: 'SSH_006' } }))).toBe(true);
  });
});

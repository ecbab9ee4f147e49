import { describe, expect, it } from 'vitest';
import type { ConnectForm, ConnectOptions } from './connectRules';
import {
  connectionForSession,
  firstPending,
  nextConnectionState,
  pickHostConnection,
  type ConnectionEvent,
  type ConnectionState,
} from './connectionState';
import { shouldResumeOnReconnect } from './reconnectPolicy';

const form: ConnectForm = { id: 3, name: 'db', hostName: 'db.lan', port: 22, username: 'root', authMethod: 'key', keyPath: '/k' };
const options: ConnectOptions = { persistent: true, attachOnly: false, quiet: false, keepTabOnFailure: false };
const security = { keyExchange: 'curve25519-sha256', cipher: 'chacha20-poly1305@openssh.com', hostKeyAlgo: 'ssh-ed25519', postQuantum: false };

const ev = {
  connecting: { type: 'connecting', form },
  hostKey: { type: 'host-key-prompt', pending: { fingerprint: 'SHA256:new', previousFingerprint: 'SHA256:old', form, options } },
  passphrase: { type: 'passphrase-prompt', pending: { keyPath: '/k', form, retry: false, options } },
  password: {
    type: 'password-prompt',
    pending: { target: { HostID: 3, Host: 'db.lan', Port: 22, Username: 'root' }, form, retry: true, options },
  },
  session: { type: 'session', sessionId: 's1' },
  connected: {
    type: 'connected',
    sessionId: 's1',
    form,
    security,
    facts: { remoteOs: 'Debian', remoteShell: 'bash' },
    connectedAt: '2026-01-02T03:04:05Z',
  },
  failed: { type: 'failed', message: 'failed to connect: refused' },
  cancelled: { type: 'prompt-cancelled', message: 'Locked' },
  rejected: { type: 'host-key-rejected' },
  dropped: { type: 'closed', reconnect: true },
  ended: { type: 'closed', reconnect: false },
  attempt3: { type: 'reconnect-attempt', attempt: 3 },
  gaveUp: { type: 'reconnect-gave-up' },
  disconnect: { type: 'disconnected' },
  fresh: { type: 'session-recreated' },
  ack: { type: 'session-recreated-acknowledged' },
} satisfies Record<string, ConnectionEvent>;

function run(events: ConnectionEvent[]): ConnectionState | undefined {
  let s: ConnectionState | undefined;
  for (const e of events) s = nextConnectionState(s, 'tab', e);
  return s;
}

type Expect = Partial<ConnectionState> & { resumes?: boolean; prompts?: string[]; rejected?: boolean };

describe('nextConnectionState', () => {
  it.each<[string, ConnectionEvent[], Expect]>([
    ['a new tab starts connecting', [ev.connecting], { status: 'connecting', hostId: 3, displayName: 'db', sessionId: '', resumes: false }],
    ['a prompt keeps it connecting', [ev.connecting, ev.passphrase], { status: 'connecting', prompts: ['pendingPassphrase'] }],
    ['one prompt at a time per tab', [ev.connecting, ev.passphrase, ev.hostKey], { prompts: ['pendingHostKey'] }],
    [
      'connected takes the session, facts and form',
      [ev.connecting, ev.session, ev.connected],
      {
        status: 'connected',
        sessionId: 's1',
        security,
        remoteOs: 'Debian',
        remoteShell: 'bash',
        remoteHost: '',
        connectedAt: '2026-01-02T03:04:05Z',
        reconnectFormData: form,
        prompts: [],
        resumes: false,
      },
    ],
    ['answered prompt then connected clears the prompt', [ev.connecting, ev.password, ev.connecting, ev.connected], { status: 'connected', prompts: [] }],
    [
      'a dropped link starts reconnecting at attempt 1',
      [ev.connecting, ev.connected, ev.dropped],
      { status: 'reconnecting', reconnectAttempt: 1, sessionId: '', security: null, resumes: true },
    ],
    [
      'a deliberate end disconnects and nothing wants it back',
      [ev.connecting, ev.connected, ev.ended],
      { status: 'disconnected', reconnectAttempt: 0, reconnectFormData: undefined, resumes: false },
    ],
    ['the ladder climbs', [ev.connecting, ev.connected, ev.dropped, ev.attempt3], { status: 'reconnecting', reconnectAttempt: 3 }],
    [
      'a ladder attempt stays reconnecting while it dials',
      [ev.connecting, ev.connected, ev.dropped, ev.attempt3, { ...ev.connecting, retry: true }],
      { status: 'reconnecting', reconnectAttempt: 3 },
    ],
    [
      'an attempt after the ladder gave up is a fresh connect',
      [ev.connecting, ev.connected, ev.dropped, ev.gaveUp, { ...ev.connecting, retry: true }],
      { status: 'connecting' },
    ],
    [
      'a reconnect attempt that connects',
      [ev.connecting, ev.connected, ev.dropped, ev.connecting, { ...ev.connected, sessionId: 's2' }],
      { status: 'connected', reconnectAttempt: 0, sessionId: 's2' },
    ],
    [
      'a failed reconnect attempt keeps the form for the network’s return',
      [ev.connecting, ev.connected, ev.dropped, ev.connecting, ev.failed],
      { status: 'error', lastError: 'failed to connect: refused', reconnectFormData: form, resumes: true },
    ],
    [
      'after the last attempt: disconnected, attempt 0, still resumable',
      [ev.connecting, ev.connected, ev.dropped, ev.attempt3, ev.gaveUp],
      { status: 'disconnected', reconnectAttempt: 0, reconnectFormData: form, resumes: true },
    ],
    [
      'a user disconnect is never resumed',
      [ev.connecting, ev.connected, ev.disconnect],
      { status: 'disconnected', sessionId: '', reconnectFormData: undefined, resumes: false },
    ],
    ['a first connect that fails has nothing to resume', [ev.connecting, ev.failed], { status: 'error', lastError: 'failed to connect: refused', resumes: false }],
    ['a cancelled prompt is an error', [ev.connecting, ev.passphrase, ev.cancelled], { status: 'error', lastError: 'Locked', prompts: [] }],
    [
      'rejecting a host key keeps form and options for "Try again"',
      [ev.connecting, ev.hostKey, ev.rejected],
      { status: 'error', prompts: [], rejected: true },
    ],
    ['trying again clears the rejection', [ev.connecting, ev.hostKey, ev.rejected, ev.connecting], { status: 'connecting', rejected: false }],
    ['a recreated session shows until acknowledged', [ev.connecting, ev.connected, ev.fresh], { sessionRecreated: true }],
    ['acknowledged', [ev.connecting, ev.connected, ev.fresh, ev.ack], { sessionRecreated: false }],
    [
      'a recreated flag survives a reconnect until acknowledged',
      [ev.connecting, ev.connected, ev.fresh, ev.dropped, ev.connecting, ev.connected],
      { sessionRecreated: true },
    ],
  ])('%s', (_name, events, expected) => {
    const s = run(events);
    expect(s).toBeDefined();
    if (!s) return;
    const { resumes, prompts, rejected, ...fields } = expected;
    for (const [k, v] of Object.entries(fields)) expect(s[k as keyof ConnectionState], k).toEqual(v);
    if (resumes !== undefined) expect(shouldResumeOnReconnect(s)).toBe(resumes);
    if (prompts !== undefined)
      expect((['pendingHostKey', 'pendingPassphrase', 'pendingPassword'] as const).filter((p) => s[p])).toEqual(prompts);
    if (rejected !== undefined) expect(s.rejectedHostKey !== undefined).toBe(rejected);
  });

  it('the rejected host key keeps exactly the options of the first call', () => {
    expect(run([ev.connecting, ev.hostKey, ev.rejected])?.rejectedHostKey).toEqual({ form, options });
  });

  it('events other than connecting do not create a tab', () => {
    expect(nextConnectionState(undefined, 'tab', ev.dropped)).toBeUndefined();
  });

  it('an unsaved form is named by user@address and has no host', () => {
    const s = run([{ type: 'connecting', form: { ...form, id: undefined, name: '' } }]);
    expect(s).toMatchObject({ hostId: null, displayName: 'root@db.lan' });
  });

  it('leaves the previous record untouched', () => {
    const before = run([ev.connecting, ev.connected]);
    const copy = structuredClone(before);
    nextConnectionState(before, 'tab', ev.dropped);
    expect(before).toEqual(copy);
  });
});

describe('lookups over the connection map', () => {
  const conn = (tabId: string, hostId: number | null, status: ConnectionState['status'], extra: Partial<ConnectionState> = {}) =>
    ({ ...run([ev.connecting])!, tabId, hostId, status, ...extra }) as ConnectionState;

  it.each<[string, ConnectionState[], number, string | undefined]>([
    ['first connected one wins', [conn('a', 1, 'error'), conn('b', 1, 'connected'), conn('c', 1, 'connected')], 1, 'b'],
    ['else any of the host', [conn('a', 2, 'connected'), conn('b', 1, 'reconnecting'), conn('c', 1, 'error')], 1, 'b'],
    ['else none', [conn('a', 2, 'connected')], 1, undefined],
  ])('pickHostConnection: %s', (_name, list, hostId, expected) => {
    expect(pickHostConnection(list, hostId)?.tabId).toBe(expected);
  });

  it('finds a tab by its session, never by an empty one', () => {
    const list = [conn('a', 1, 'disconnected'), conn('b', 1, 'connected', { sessionId: 's9' })];
    expect(connectionForSession(list, 's9')?.tabId).toBe('b');
    expect(connectionForSession(list, '')).toBeUndefined();
  });

  it('the prompt shown is that of the first waiting connection', () => {
    const p = run([ev.connecting, ev.passphrase])!;
    const list = [conn('a', 1, 'connected'), { ...p, tabId: 'b' }, { ...p, tabId: 'c' }];
    expect(firstPending(list, 'pendingPassphrase')?.tabId).toBe('b');
    expect(firstPending(list, 'pendingHostKey')).toBeUndefined();
  });
});

// The connection state of every terminal tab, and how it moves. Pure: each
// event gives a new record; the store that holds the map applies them.
//
//   connecting (also while a prompt is open) → connected
//   connected → reconnecting (a close that was not deliberate) → connected
//             → disconnected (after the last attempt; the network's return starts over)
//   a deliberate close, a user disconnect → disconnected
//   a cancelled prompt, a failed connect, a rejected host key → error

import type { ConnSecurity, PasswordTarget } from '../bridge/models';
import { connectDisplayName, savedHostId, type ConnectForm, type ConnectOptions } from './connectRules';
import type { ConnectionStatus } from './reconnectPolicy';

export interface PendingHostKey {
  fingerprint: string;
  /** Only for a changed key. */
  previousFingerprint?: string;
  form: ConnectForm;
  options: ConnectOptions;
}

export interface PendingPassphrase {
  keyPath: string;
  form: ConnectForm;
  retry: boolean;
  options: ConnectOptions;
}

export interface PendingPassword {
  target: PasswordTarget;
  form: ConnectForm;
  retry: boolean;
  options: ConnectOptions;
}

export interface RejectedHostKey {
  form: ConnectForm;
  options: ConnectOptions;
}

/** Facts about the remote machine, copied from the host's cached scan at connect. */
export interface RemoteFacts {
  remoteHost: string;
  remoteShell: string;
  remoteOs: string;
  remoteArch: string;
}

export interface ConnectionState extends RemoteFacts {
  /** The tab's identity; for a protected shell also its tmux identity. */
  tabId: string;
  /** The backend session, or empty. */
  sessionId: string;
  hostId: number | null;
  displayName: string;
  status: ConnectionStatus;
  lastError: string;
  security: ConnSecurity | null;
  /** ISO time of connecting, or empty. */
  connectedAt: string;
  /** The form the tab was connected with, while something still wants the connection back. */
  reconnectFormData?: ConnectForm;
  /** 1-based attempt while reconnecting, else 0. */
  reconnectAttempt: number;
  pendingHostKey?: PendingHostKey;
  pendingPassphrase?: PendingPassphrase;
  pendingPassword?: PendingPassword;
  rejectedHostKey?: RejectedHostKey;
  /** The protected session was gone and a fresh one was made; shown until acknowledged. */
  sessionRecreated: boolean;
}

export type ConnectionEvent =
  /** A connect (first, resumed or reconnect) starts in the tab. */
  /** `retry`: an attempt of the reconnect ladder, which stays "reconnecting" until it ends. */
  | { type: 'connecting'; form: ConnectForm; retry?: boolean }
  | { type: 'host-key-prompt'; pending: PendingHostKey }
  | { type: 'passphrase-prompt'; pending: PendingPassphrase }
  | { type: 'password-prompt'; pending: PendingPassword }
  /** The session exists; stored before its shell starts so its close finds the tab. */
  | { type: 'session'; sessionId: string }
  | {
      type: 'connected';
      sessionId: string;
      form: ConnectForm;
      security: ConnSecurity | null;
      facts: Partial<RemoteFacts>;
      connectedAt: string;
    }
  | { type: 'failed'; message: string }
  /** The user cancelled a password or passphrase prompt. */
  | { type: 'prompt-cancelled'; message: string }
  | { type: 'host-key-rejected' }
  /** "ssh:closed"; `reconnect` is the policy's verdict. */
  | { type: 'closed'; reconnect: boolean }
  | { type: 'reconnect-attempt'; attempt: number }
  | { type: 'reconnect-gave-up' }
  /** The user disconnected the tab. */
  | { type: 'disconnected' }
  | { type: 'session-recreated' }
  | { type: 'session-recreated-acknowledged' };

const NO_FACTS: RemoteFacts = { remoteHost: '', remoteShell: '', remoteOs: '', remoteArch: '' };

/** A tab's state before anything happened. */
export function initialConnectionState(tabId: string, form: ConnectForm): ConnectionState {
  return {
    tabId,
    sessionId: '',
    hostId: savedHostId(form),
    displayName: connectDisplayName(form),
    status: 'connecting',
    lastError: '',
    security: null,
    connectedAt: '',
    reconnectAttempt: 0,
    sessionRecreated: false,
    ...NO_FACTS,
  };
}

function withoutPrompts(s: ConnectionState): ConnectionState {
  const { pendingHostKey: _k, pendingPassphrase: _p, pendingPassword: _w, ...rest } = s;
  return rest;
}

function withoutReconnectForm(s: ConnectionState): ConnectionState {
  const { reconnectFormData: _f, ...rest } = s;
  return rest;
}

/**
 * The tab's state after `event`. The first event of a tab must be
 * "connecting"; any other event for a tab without state gives undefined.
 */
export function nextConnectionState(
  prev: ConnectionState | undefined,
  tabId: string,
  event: ConnectionEvent,
): ConnectionState | undefined {
  if (!prev) return event.type === 'connecting' ? initialConnectionState(tabId, event.form) : undefined;
  switch (event.type) {
    case 'connecting': {
      const { rejectedHostKey: _r, ...rest } = withoutPrompts(prev);
      return {
        ...rest,
        status: event.retry && prev.status === 'reconnecting' ? 'reconnecting' : 'connecting',
        lastError: '',
        hostId: savedHostId(event.form),
        displayName: connectDisplayName(event.form),
      };
    }
    case 'host-key-prompt':
      return { ...withoutPrompts(prev), status: 'connecting', pendingHostKey: event.pending };
    case 'passphrase-prompt':
      return { ...withoutPrompts(prev), status: 'connecting', pendingPassphrase: event.pending };
    case 'password-prompt':
      return { ...withoutPrompts(prev), status: 'connecting', pendingPassword: event.pending };
    case 'session':
      return { ...prev, sessionId: event.sessionId };
    case 'connected':
      return {
        ...withoutPrompts(prev),
        ...NO_FACTS,
        ...definedFacts(event.facts),
        sessionId: event.sessionId,
        status: 'connected',
        lastError: '',
        security: event.security,
        connectedAt: event.connectedAt,
        reconnectFormData: event.form,
        reconnectAttempt: 0,
        hostId: savedHostId(event.form),
        displayName: connectDisplayName(event.form),
      };
    case 'failed':
      // A tab that was connected before keeps what it needs to come back.
      return { ...withoutPrompts(prev), status: 'error', lastError: event.message, sessionId: '', security: null };
    case 'prompt-cancelled':
      return { ...withoutPrompts(prev), status: 'error', lastError: event.message, sessionId: '', security: null };
    case 'host-key-rejected': {
      const pending = prev.pendingHostKey;
      const next: ConnectionState = { ...withoutPrompts(prev), status: 'error', sessionId: '', security: null };
      if (pending) next.rejectedHostKey = { form: pending.form, options: pending.options };
      return next;
    }
    case 'closed':
      if (event.reconnect) return { ...prev, status: 'reconnecting', reconnectAttempt: 1, sessionId: '', security: null };
      // Ended on purpose: nothing wants this connection back, not even the network's return.
      return { ...withoutReconnectForm(prev), status: 'disconnected', reconnectAttempt: 0, sessionId: '', security: null };
    case 'reconnect-attempt':
      return { ...prev, status: 'reconnecting', reconnectAttempt: event.attempt };
    case 'reconnect-gave-up':
      return { ...prev, status: 'disconnected', reconnectAttempt: 0, sessionId: '', security: null };
    case 'disconnected':
      return {
        ...withoutReconnectForm(withoutPrompts(prev)),
        status: 'disconnected',
        reconnectAttempt: 0,
        sessionId: '',
        security: null,
      };
    case 'session-recreated':
      return { ...prev, sessionRecreated: true };
    case 'session-recreated-acknowledged':
      return { ...prev, sessionRecreated: false };
  }
}

function definedFacts(facts: Partial<RemoteFacts>): Partial<RemoteFacts> {
  const out: Partial<RemoteFacts> = {};
  for (const k of ['remoteHost', 'remoteShell', 'remoteOs', 'remoteArch'] as const) {
    const v = facts[k];
    if (typeof v === 'string') out[k] = v;
  }
  return out;
}

/** The tab whose session this is, if any. */
export function connectionForSession(
  connections: Iterable<ConnectionState>,
  sessionId: string,
): ConnectionState | undefined {
  if (!sessionId) return undefined;
  for (const c of connections) if (c.sessionId === sessionId) return c;
  return undefined;
}

/** The host's first connected connection, else any connection of the host, else none. */
export function pickHostConnection(
  connections: Iterable<ConnectionState>,
  hostId: number,
): ConnectionState | undefined {
  let any: ConnectionState | undefined;
  for (const c of connections) {
    if (c.hostId !== hostId) continue;
    if (c.status === 'connected') return c;
    any ??= c;
  }
  return any;
}

/** The first connection waiting for that answer: its prompt is the one shown. */
export function firstPending(
  connections: Iterable<ConnectionState>,
  which: 'pendingHostKey' | 'pendingPassphrase' | 'pendingPassword',
): ConnectionState | undefined {
  for (const c of connections) if (c[which]) return c;
  return undefined;
}

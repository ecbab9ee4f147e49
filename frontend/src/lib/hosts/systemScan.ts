// The system scan of a saved host as the page runs it: one ScanRemoteSystem
// call after another until the scan answers, with the user asked in between
// when the host's key is not trusted yet or a password is missing or wrong.
// The editor's System tab and the overview's scan offer share this flow;
// how the questions are shown is theirs.

import type { PasswordTarget, ScanResult } from '../bridge/models';
import { scanAuthAction } from '../connection/connectRules';
import { parseBridgeError } from '../errors';

/** The saved host a scan is about. */
export interface ScanHost {
  id: number;
  hostName: string;
  port: number;
  username: string;
  authMethod: string;
}

/** A question the scan waits on. */
export type ScanQuestion =
  | { kind: 'host-key'; fingerprint: string; /** The key trusted before; empty unless the key changed. */ previousFingerprint: string }
  | { kind: 'password'; /** The password tried last was refused. */ rejected: boolean };

/** What one scan call leads to. */
export type ScanStep =
  | { kind: 'done'; result: ScanResult }
  | { kind: 'trust'; fingerprint: string; previousFingerprint: string }
  | { kind: 'password'; forgetHeld: boolean; rejected: boolean }
  | { kind: 'failed'; error: unknown };

export type ScanCall = { ok: true; result: ScanResult } | { ok: false; error: unknown };

/** A host-key answer the page cannot act on: no key to trust, or a status it does not know. */
export class ScanStatusError extends Error {
  constructor(readonly status: string) {
    super(`scan answered "${status}"`);
  }
}

/**
 * Reads one scan call. An unknown or changed host key with a fingerprint
 * asks whether to trust it; a password host without a password, or whose
 * password was refused, asks for one (a refused one is forgotten first);
 * everything else ends the scan.
 */
export function scanStep(call: ScanCall, authMethod: string): ScanStep {
  if (!call.ok) {
    const auth = scanAuthAction(parseBridgeError(call.error).code, authMethod);
    if (auth.kind === 'ask-password') return { kind: 'password', forgetHeld: auth.forgetHeld, rejected: auth.rejected };
    return { kind: 'failed', error: call.error };
  }
  const { result } = call;
  if (result.status === 'ok') return { kind: 'done', result };
  if ((result.status === 'unknown_host' || result.status === 'host_key_changed') && result.fingerprint) {
    const previous = result.status === 'host_key_changed' ? (result.previousFingerprint ?? '') : '';
    return { kind: 'trust', fingerprint: result.fingerprint, previousFingerprint: previous };
  }
  return { kind: 'failed', error: new ScanStatusError(result.status) };
}

/** How a scan run ended. */
export type ScanEnd =
  | { kind: 'done'; result: ScanResult }
  /** The user turned a question down; nothing to report. */
  | { kind: 'declined' }
  | { kind: 'failed'; error: unknown };

export interface ScanDeps {
  scan(hostId: number): Promise<ScanResult>;
  acceptHostKey(host: string, port: number, fingerprint: string): Promise<void>;
  rememberPassword(target: PasswordTarget, password: string): Promise<void>;
  forgetPassword(target: PasswordTarget): Promise<void>;
  /** Resolves true to trust the key. */
  askHostKey(question: Extract<ScanQuestion, { kind: 'host-key' }>): Promise<boolean>;
  /** Resolves the password given, or null when the user cancelled. */
  askPassword(question: Extract<ScanQuestion, { kind: 'password' }>): Promise<string | null>;
}

export interface ScanOptions {
  /** Where a trusted key is filed; the host's own address unless given (the editor passes its form's). */
  trustAt?: { hostName: string; port: number };
  /** The most scan calls one run makes. */
  maxCalls?: number;
}

/** Scan calls per run: a host key and a password, each asked a few times, fit well inside. */
export const MAX_SCAN_CALLS = 8;

/** A failure the run only logs: the scan that follows tells whether it mattered. */
function quietly(what: string, p: Promise<void>): Promise<void> {
  return p.catch((e: unknown) => console.warn(`${what} failed`, e));
}

/** Where the backend files the password held for a saved host. */
export function scanPasswordTarget(host: ScanHost): PasswordTarget {
  return { HostID: host.id, Host: host.hostName, Port: host.port, Username: host.username };
}

/** Scans the host, asking what it needs to on the way; never throws. */
export async function runSystemScan(host: ScanHost, deps: ScanDeps, options: ScanOptions = {}): Promise<ScanEnd> {
  const maxCalls = Math.max(1, options.maxCalls ?? MAX_SCAN_CALLS);
  const trustAt = options.trustAt ?? { hostName: host.hostName, port: host.port };
  const target = scanPasswordTarget(host);
  for (let n = 1; ; n++) {
    let call: ScanCall;
    try {
      call = { ok: true, result: await deps.scan(host.id) };
    } catch (error) {
      call = { ok: false, error };
    }
    const step = scanStep(call, host.authMethod);
    if (step.kind === 'done') return { kind: 'done', result: step.result };
    if (step.kind === 'failed') return { kind: 'failed', error: step.error };
    // No question is worth asking when no scan may follow it.
    if (n >= maxCalls) return { kind: 'failed', error: call.ok ? new ScanStatusError(call.result.status) : call.error };
    if (step.kind === 'trust') {
      const trusted = await deps.askHostKey({ kind: 'host-key', fingerprint: step.fingerprint, previousFingerprint: step.previousFingerprint });
      if (!trusted) return { kind: 'declined' };
      try {
        await deps.acceptHostKey(trustAt.hostName, trustAt.port, step.fingerprint);
      } catch (error) {
        return { kind: 'failed', error };
      }
    } else {
      if (step.forgetHeld) await quietly('forgetting the password', deps.forgetPassword(target));
      const password = await deps.askPassword({ kind: 'password', rejected: step.rejected });
      if (password === null) return { kind: 'declined' };
      await quietly('remembering the password', deps.rememberPassword(target, password));
    }
  }
}

import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PasswordTarget, ScanResult } from '../bridge/models';
import { appError } from '../../test-utils/fakeBridge';
import { MAX_SCAN_CALLS, ScanStatusError, runSystemScan, scanStep, type ScanCall, type ScanDeps, type ScanHost, type ScanQuestion } from './systemScan';

const found = (over: Partial<ScanResult> = {}): ScanResult => ({
  status: 'ok',
  fingerprint: '',
  previousFingerprint: '',
  hostname: 'db-01',
  os: 'Debian GNU/Linux 12',
  osFamily: 'linux',
  arch: 'x86_64',
  shell: 'bash',
  kernel: '6.1.0',
  tmuxInstalled: 'yes',
  sftpSupported: 'yes',
  machineId: 'abc',
  ...over,
});
const keyStatus = (status: string, fingerprint: string, previousFingerprint = ''): ScanResult =>
  found({ status, fingerprint, previousFingerprint, hostname: '', os: '', osFamily: '', arch: '', shell: '', kernel: '', tmuxInstalled: '', sftpSupported: '', machineId: '' });

const passwordHost: ScanHost = { id: 7, hostName: 'db.example', port: 2222, username: 'ops', authMethod: 'password' };
const target: PasswordTarget = { HostID: 7, Host: 'db.example', Port: 2222, Username: 'ops' };

afterEach(() => vi.restoreAllMocks());

describe('scanStep', () => {
  const ok = (r: ScanResult): ScanCall => ({ ok: true, result: r });
  const err = (e: unknown): ScanCall => ({ ok: false, error: e });
  const refused = appError('AUTH_001', 'permission denied');

  it.each<[string, ScanCall, string, unknown]>([
    ['a finished scan', ok(found()), 'password', { kind: 'done', result: found() }],
    ['an unknown key', ok(keyStatus('unknown_host', 'SHA256:new')), 'key', { kind: 'trust', fingerprint: 'SHA256:new', previousFingerprint: '' }],
    [
      'a changed key names the one trusted before',
      ok(keyStatus('host_key_changed', 'SHA256:new', 'SHA256:old')),
      'agent',
      { kind: 'trust', fingerprint: 'SHA256:new', previousFingerprint: 'SHA256:old' },
    ],
    [
      'an unknown key carries no previous one even if sent',
      ok(keyStatus('unknown_host', 'SHA256:new', 'SHA256:stale')),
      'password',
      { kind: 'trust', fingerprint: 'SHA256:new', previousFingerprint: '' },
    ],
    ['no password held', err(appError('AUTH_006', 'scan of ops@db with no password')), 'password', { kind: 'password', forgetHeld: false, rejected: false }],
    ['a refused password', err(refused), 'password', { kind: 'password', forgetHeld: true, rejected: true }],
    ['a refused key login', err(refused), 'key', { kind: 'failed', error: refused }],
  ])('%s', (_name, call, method, expected) => {
    expect(scanStep(call, method)).toEqual(expected);
  });

  it.each<[string, ScanResult]>([
    ['an unknown key without a fingerprint', keyStatus('unknown_host', '')],
    ['a status the page does not know', keyStatus('weird', 'SHA256:x')],
  ])('%s ends the scan as a failure', (_name, result) => {
    const step = scanStep({ ok: true, result }, 'password');
    expect(step.kind).toBe('failed');
    expect(step.kind === 'failed' && step.error).toBeInstanceOf(ScanStatusError);
  });
});

/** A backend answering scans from a script, in order; the last answer repeats. */
function scripted(answers: Array<ScanResult | Error>, ask: { hostKey?: boolean[]; passwords?: Array<string | null> } = {}) {
  const log: string[] = [];
  const questions: ScanQuestion[] = [];
  const hostKeyAnswers = [...(ask.hostKey ?? [])];
  const passwordAnswers = [...(ask.passwords ?? [])];
  let n = 0;
  const deps: ScanDeps = {
    scan: vi.fn(async (id: number) => {
      log.push(`scan ${id}`);
      const a = answers[Math.min(n++, answers.length - 1)];
      if (a instanceof Error) throw a;
      return a as ScanResult;
    }),
    acceptHostKey: vi.fn(async (host: string, port: number, fp: string) => void log.push(`accept ${host}:${port} ${fp}`)),
    rememberPassword: vi.fn(async (t: PasswordTarget, pw: string) => void log.push(`remember ${JSON.stringify(t)} ${pw}`)),
    forgetPassword: vi.fn(async (t: PasswordTarget) => void log.push(`forget ${JSON.stringify(t)}`)),
    askHostKey: vi.fn(async (q) => {
      questions.push(q);
      return hostKeyAnswers.shift() ?? false;
    }),
    askPassword: vi.fn(async (q) => {
      questions.push(q);
      return passwordAnswers.length > 0 ? (passwordAnswers.shift() ?? null) : null;
    }),
  };
  return { deps, log, questions };
}

describe('runSystemScan', () => {
  it('a scan that answers at once asks nothing', async () => {
    const { deps, log } = scripted([found()]);
    await expect(runSystemScan(passwordHost, deps)).resolves.toEqual({ kind: 'done', result: found() });
    expect(log).toEqual(['scan 7']);
  });

  it('a missing password is asked for, held for this run, and the scan repeats', async () => {
    const { deps, log, questions } = scripted([appError('AUTH_006', 'no password'), found()], { passwords: ['s3cret'] });
    const end = await runSystemScan(passwordHost, deps);
    expect(end.kind).toBe('done');
    expect(questions).toEqual([{ kind: 'password', rejected: false }]);
    expect(log).toEqual(['scan 7', `remember ${JSON.stringify(target)} s3cret`, 'scan 7']);
  });

  it('a refused password is forgotten before a new one is asked for; a second refusal asks again', async () => {
    const { deps, log, questions } = scripted([appError('AUTH_001', 'denied'), appError('AUTH_001', 'denied'), found()], {
      passwords: ['typo', 'right'],
    });
    const end = await runSystemScan(passwordHost, deps);
    expect(end.kind).toBe('done');
    expect(questions).toEqual([
      { kind: 'password', rejected: true },
      { kind: 'password', rejected: true },
    ]);
    expect(log).toEqual([
      'scan 7',
      `forget ${JSON.stringify(target)}`,
      `remember ${JSON.stringify(target)} typo`,
      'scan 7',
      `forget ${JSON.stringify(target)}`,
      `remember ${JSON.stringify(target)} right`,
      'scan 7',
    ]);
  });

  it('holding or forgetting the password may fail: the scan goes on and tells', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { deps, log } = scripted([appError('AUTH_001', 'denied'), found()], { passwords: ['pw'] });
    deps.forgetPassword = vi.fn(() => Promise.reject(new Error('gone')));
    deps.rememberPassword = vi.fn(() => Promise.reject(new Error('locked')));
    const end = await runSystemScan(passwordHost, deps);
    expect(end.kind).toBe('done');
    expect(log).toEqual(['scan 7', 'scan 7']);
  });

  it('cancelling the password ends the run quietly', async () => {
    const { deps, log } = scripted([appError('AUTH_006', 'no password')], { passwords: [null] });
    await expect(runSystemScan(passwordHost, deps)).resolves.toEqual({ kind: 'declined' });
    expect(log).toEqual(['scan 7']);
  });

  it('a trusted key is filed where asked (the form\'s address) and the scan repeats', async () => {
    const { deps, log, questions } = scripted([keyStatus('host_key_changed', 'SHA256:new', 'SHA256:old'), found()], { hostKey: [true] });
    const end = await runSystemScan(passwordHost, deps, { trustAt: { hostName: 'db2.example', port: 22 } });
    expect(end.kind).toBe('done');
    expect(questions).toEqual([{ kind: 'host-key', fingerprint: 'SHA256:new', previousFingerprint: 'SHA256:old' }]);
    expect(log).toEqual(['scan 7', 'accept db2.example:22 SHA256:new', 'scan 7']);
  });

  it('without a place given, the key is filed under the host\'s own address', async () => {
    const { deps, log } = scripted([keyStatus('unknown_host', 'SHA256:k'), found()], { hostKey: [true] });
    await runSystemScan(passwordHost, deps);
    expect(log).toContain('accept db.example:2222 SHA256:k');
  });

  it('a rejected key ends the run quietly, trusting nothing', async () => {
    const { deps, log } = scripted([keyStatus('unknown_host', 'SHA256:k')], { hostKey: [false] });
    await expect(runSystemScan(passwordHost, deps)).resolves.toEqual({ kind: 'declined' });
    expect(log).toEqual(['scan 7']);
  });

  it('a key that cannot be filed ends the run with that failure', async () => {
    const failure = appError('SYS_000', 'known_hosts is read-only');
    const { deps } = scripted([keyStatus('unknown_host', 'SHA256:k')], { hostKey: [true] });
    deps.acceptHostKey = vi.fn(() => Promise.reject(failure));
    await expect(runSystemScan(passwordHost, deps)).resolves.toEqual({ kind: 'failed', error: failure });
  });

  it.each<[string, ScanHost, Error]>([
    ['a connection failure', passwordHost, appError('SSH_004', 'timed out')],
    ['a missing password on a key host', { ...passwordHost, authMethod: 'key' }, appError('AUTH_006', 'no password')],
  ])('%s is reported, nothing asked', async (_name, host, failure) => {
    const { deps, questions } = scripted([failure]);
    await expect(runSystemScan(host, deps)).resolves.toEqual({ kind: 'failed', error: failure });
    expect(questions).toEqual([]);
  });

  it('a host that keeps refusing stops after the most calls a run makes, with the last refusal and no question after it', async () => {
    const refusal = appError('AUTH_001', 'denied');
    const { deps } = scripted([refusal], { passwords: Array.from({ length: 50 }, () => 'again') });
    await expect(runSystemScan(passwordHost, deps)).resolves.toEqual({ kind: 'failed', error: refusal });
    expect(deps.scan).toHaveBeenCalledTimes(MAX_SCAN_CALLS);
    expect(deps.askPassword).toHaveBeenCalledTimes(MAX_SCAN_CALLS - 1);
    const few = scripted([refusal], { passwords: Array.from({ length: 50 }, () => 'again') });
    await runSystemScan(passwordHost, few.deps, { maxCalls: 2 });
    expect(few.deps.scan).toHaveBeenCalledTimes(2);
  });

  it('a key that keeps changing stops too', async () => {
    const { deps } = scripted([keyStatus('unknown_host', 'SHA256:k')], { hostKey: Array.from({ length: 50 }, () => true) });
    const end = await runSystemScan(passwordHost, deps, { maxCalls: 3 });
    expect(end.kind === 'failed' && end.error).toBeInstanceOf(ScanStatusError);
    expect(deps.askHostKey).toHaveBeenCalledTimes(2);
  });
});

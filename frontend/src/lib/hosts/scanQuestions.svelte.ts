// The question a running scan waits on, as view state: the scan asks, the
// dialog answers. One question at a time; closing the view declines it.

import { App } from '../bridge/generated';
import type { ScanDeps, ScanQuestion } from './systemScan';

type Answer = boolean | string | null;

export class ScanQuestions {
  /** The question on screen, or null. */
  current = $state<ScanQuestion | null>(null);
  #answer: ((a: Answer) => void) | null = null;

  askHostKey(question: Extract<ScanQuestion, { kind: 'host-key' }>): Promise<boolean> {
    return this.#ask(question).then((a) => a === true);
  }

  askPassword(question: Extract<ScanQuestion, { kind: 'password' }>): Promise<string | null> {
    return this.#ask(question).then((a) => (typeof a === 'string' ? a : null));
  }

  trust(): void {
    this.#settle(true);
  }

  reject(): void {
    this.#settle(false);
  }

  submitPassword(password: string): void {
    this.#settle(password);
  }

  cancelPassword(): void {
    this.#settle(null);
  }

  /** Declines whatever is being asked (the view goes away). */
  dismiss(): void {
    this.#settle(null);
  }

  #ask(question: ScanQuestion): Promise<Answer> {
    // A question still open is declined before the next one is put.
    this.#settle(null);
    this.current = question;
    return new Promise<Answer>((resolve) => (this.#answer = resolve));
  }

  #settle(answer: Answer): void {
    const resolve = this.#answer;
    this.#answer = null;
    this.current = null;
    resolve?.(answer);
  }
}

/** The scan's calls through the bridge, its questions put to `questions`. */
export function bridgeScanDeps(questions: ScanQuestions): ScanDeps {
  return {
    scan: (hostId) => App.ScanRemoteSystem(hostId),
    acceptHostKey: (host, port, fingerprint) => App.AcceptHostKey(host, port, fingerprint),
    rememberPassword: (target, password) => App.RememberHostPassword(target, password),
    forgetPassword: (target) => App.ForgetHostPassword(target),
    askHostKey: (question) => questions.askHostKey(question),
    askPassword: (question) => questions.askPassword(question),
  };
}

// Turning backend failures into something a person can read.
//
// A failed bridge call rejects with an Error whose message is the backend's
// error record as JSON: {"message":"SSH_006: no such host","cause":
// {"code":"SSH_006","message":"no such host"},"kind":"RuntimeError"}. Older
// paths and local failures produce plain text, often "CODE_123: detail".

import { toasts } from './stores/toastStore.svelte';

/** A message lookup: the text of a catalogue key, or the key itself when there is none. */
export type Translate = (key: string) => string;

export interface ParsedError {
  code: string;
  message: string;
  hostLabel?: string;
}

/** Codes meaning "could not connect to the host" (as opposed to a failure once connected). */
export const CONNECT_FAILURE_CODES: ReadonlySet<string> = new Set([
  'SSH_000',
  'SSH_003',
  'SSH_004',
  'SSH_006',
  'SSH_007',
  'KEY_002',
  'AUTH_003',
  'AUTH_005',
]);

const CODE_PREFIX = /^([A-Z]{2,6}_\d{3}):[ \t]*([\s\S]*)$/;

function isObject(x: unknown): x is Record<string, unknown> {
  return x !== null && typeof x === 'object';
}

function nonEmpty(x: unknown): x is string {
  return typeof x === 'string' && x !== '';
}

/** The text an error carries: itself if text, else its message, else its text form. */
export function errorSourceText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (isObject(error) && typeof error.message === 'string') return error.message;
  if (isObject(error) && Object.getPrototypeOf(error) === Object.prototype) {
    try {
      return JSON.stringify(error);
    } catch {
      // fall back to String below
    }
  }
  return String(error);
}

function parseText(text: string): { code: string; message: string } {
  if (text.startsWith('{')) {
    let envelope: unknown;
    try {
      envelope = JSON.parse(text);
    } catch {
      envelope = undefined;
    }
    if (isObject(envelope)) {
      const cause = envelope.cause;
      if (isObject(cause) && nonEmpty(cause.code)) {
        const message = nonEmpty(cause.message) ? cause.message : nonEmpty(envelope.message) ? envelope.message : text;
        return { code: cause.code, message };
      }
      if (typeof envelope.message === 'string') return parseText(envelope.message);
    }
  }
  const m = CODE_PREFIX.exec(text);
  if (m && m[1] !== undefined && m[2] !== undefined) return { code: m[1], message: m[2].trim() };
  return { code: 'SYS_000', message: text };
}

/** Reads the error code and detail out of whatever a failure produced. */
export function parseBridgeError(error: unknown, hostLabel?: string): ParsedError {
  const parsed: ParsedError = parseText(errorSourceText(error));
  if (hostLabel !== undefined) parsed.hostLabel = hostLabel;
  return parsed;
}

/**
 * The catalogue text of an error code: "errors." + code, or the text for an
 * unknown error when the catalogue has none.
 */
export function codeText(code: string, t: Translate): string {
  const key = `errors.${code}`;
  const text = t(key);
  return text === key || text.startsWith('errors.') ? t('errors.UNKNOWN') : text;
}

/** The translated text of a parsed error, with its detail in parentheses. */
export function describeError(parsed: ParsedError, t: Translate): string {
  const key = `errors.${parsed.code}`;
  const text = t(key);
  const hasDetail = parsed.message.trim() !== '';
  if (text === key || text.startsWith('errors.')) {
    // A code we have no text for: the backend's own words are the best we have.
    return hasDetail ? parsed.message : t('errors.UNKNOWN');
  }
  return hasDetail ? `${text} (${parsed.message})` : text;
}

export function errorText(error: unknown, t: Translate): string {
  return describeError(parseBridgeError(error), t);
}

/** Shows an error as a toast; a sticky one stays until dismissed. */
export function reportError(error: unknown, hostLabel?: string, sticky = false): ParsedError {
  const parsed = parseBridgeError(error, hostLabel);
  toasts.show(parsed, sticky);
  return parsed;
}

/** Runs `fn`; a failure is shown as a toast and yields undefined. */
export async function withErrorToast<T>(fn: () => Promise<T>, hostLabel?: string): Promise<T | undefined> {
  try {
    return await fn();
  } catch (e) {
    reportError(e, hostLabel);
    return undefined;
  }
}

/** Whether the error means the host could not be reached or logged into. */
export function isConnectFailure(error: unknown): boolean {
  return CONNECT_FAILURE_CODES.has(parseBridgeError(error).code);
}

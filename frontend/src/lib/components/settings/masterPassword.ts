// The master-password form of the Security tab: what a press of "Set",
// "Change" or "Remove" asks the backend, and what the tab says afterwards.

import { parseBridgeError } from '../../errors';

export interface PasswordFields {
  current: string;
  next: string;
  confirm: string;
}

/** Either a message key to show at once, or the call to make. */
export type PasswordStep = { error: string } | { call: { current: string; next: string } };

/** Set or change: the new password must be given twice, the same both times. */
export function setStep(fields: PasswordFields, isSet: boolean): PasswordStep {
  if (fields.next === '') return { error: 'settings.passwordEmpty' };
  if (fields.next !== fields.confirm) return { error: 'settings.passwordMismatch' };
  return { call: { current: isSet ? fields.current : '', next: fields.next } };
}

/** Remove: the current password and an empty new one. */
export function removeStep(fields: PasswordFields): PasswordStep {
  return { call: { current: fields.current, next: '' } };
}

/** What a successful call says: removed, set for the first time, or changed. */
export function successKey(wasSet: boolean, next: string): string {
  if (next === '') return 'settings.passwordRemoved';
  return wasSet ? 'settings.passwordChanged' : 'settings.passwordSet';
}

/** The backend's own words for a failed call, or null when it gave none. */
export function failureText(error: unknown): string | null {
  const { message } = parseBridgeError(error);
  return message.trim() === '' ? null : message;
}

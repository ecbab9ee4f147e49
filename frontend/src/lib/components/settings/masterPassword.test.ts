import { describe, expect, it } from 'vitest';
import { appError } from '../../../test-utils/fakeBridge';
import { failureText, removeStep, setStep, successKey, type PasswordFields, type PasswordStep } from './masterPassword';

const fields = (current: string, next: string, confirm: string): PasswordFields => ({ current, next, confirm });

describe('set and change', () => {
  it.each<[string, PasswordFields, boolean, PasswordStep]>([
    ['an empty new password', fields('', '', ''), false, { error: 'settings.passwordEmpty' }],
    ['an empty new password even when confirmed empty', fields('old', '', ''), true, { error: 'settings.passwordEmpty' }],
    ['a confirmation that differs', fields('', 'a', 'b'), false, { error: 'settings.passwordMismatch' }],
    ['a confirmation differing only in case', fields('', 'Pass', 'pass'), false, { error: 'settings.passwordMismatch' }],
    ['the first password: no current one is sent', fields('typed anyway', 'pw', 'pw'), false, { call: { current: '', next: 'pw' } }],
    ['a change sends the current one', fields('old', 'new', 'new'), true, { call: { current: 'old', next: 'new' } }],
    ['blanks are part of a password', fields('', ' pw ', ' pw '), false, { call: { current: '', next: ' pw ' } }],
  ])('%s', (_, f, isSet, step) => {
    expect(setStep(f, isSet)).toEqual(step);
  });
});

describe('remove and the outcome', () => {
  it('remove sends the current password and an empty new one, whatever was typed there', () => {
    expect(removeStep(fields('old', 'x', 'y'))).toEqual({ call: { current: 'old', next: '' } });
  });

  it.each<[boolean, string, string]>([
    [false, 'pw', 'settings.passwordSet'],
    [true, 'pw', 'settings.passwordChanged'],
    [true, '', 'settings.passwordRemoved'],
  ])('set before %s, new %j: %s', (wasSet, next, key) => {
    expect(successKey(wasSet, next)).toBe(key);
  });

  it.each<[string, unknown, string | null]>([
    ['the backend message', appError('SYS_000', 'current password is incorrect'), 'current password is incorrect'],
    ['plain text', new Error('SYS_000: store is read-only'), 'store is read-only'],
    ['no words', new Error(''), null],
    ['blank words', appError('SYS_000', '  '), null],
  ])('a failure with %s', (_, error, text) => {
    expect(failureText(error)).toBe(text);
  });
});

// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { inTextField, isSaveKey, isSelectAllKey, saveTargetsEditor, type KeyPress } from './editorSaveHotkey';

const press = (over: Partial<KeyPress>): KeyPress => ({
  key: 's',
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  defaultPrevented: false,
  ...over,
});

describe('editor hotkeys', () => {
  it.each<[string, Partial<KeyPress>, boolean]>([
    ['Ctrl+S', { ctrlKey: true }, true],
    ['Cmd+S', { metaKey: true }, true],
    ['Ctrl+S with caps lock', { ctrlKey: true, key: 'S' }, true],
    ['Ctrl+Shift+S is not Save', { ctrlKey: true, shiftKey: true }, false],
    ['Ctrl+Alt+S is not Save', { ctrlKey: true, altKey: true }, false],
    ['a plain s', {}, false],
    ['already handled by someone', { ctrlKey: true, defaultPrevented: true }, false],
  ])('%s', (_name, over, expected) => {
    expect(isSaveKey(press(over))).toBe(expected);
  });

  it('Ctrl+A is Select all, Ctrl+S is not', () => {
    expect(isSelectAllKey(press({ ctrlKey: true, key: 'a' }))).toBe(true);
    expect(isSelectAllKey(press({ ctrlKey: true }))).toBe(false);
  });
});

describe('whose Save press it is', () => {
  document.body.innerHTML = `
    <input id="field">
    <div class="cm-editor" id="mine"><div contenteditable="true" id="mine-content"><span id="mine-line">x</span></div></div>
    <div class="cm-editor" id="other"><div contenteditable="true" id="other-content"></div></div>
    <div id="plain"><button id="button">b</button></div>`;
  const el = (id: string) => document.getElementById(id);
  const mine = el('mine');

  it.each<[string, string | null, boolean]>([
    ['inside this editor', 'mine-line', true],
    ['on a button of the page', 'button', true],
    ['nowhere in particular', null, true],
    ['in a form field', 'field', false],
    ['inside another editor', 'other-content', false],
  ])('%s: %s', (_where, id, expected) => {
    expect(saveTargetsEditor(id === null ? null : el(id), mine)).toBe(expected);
  });

  it('an editor surface counts as a text field for Select all', () => {
    expect(inTextField(el('mine-line'))).toBe(true);
    expect(inTextField(el('button'))).toBe(false);
  });
});

import { describe, expect, it } from 'vitest';
import { createKittyKeyboardState, extendedEnterSequence, type EnterKey } from './extendedKeys';

function key(spec: string): EnterKey {
  const parts = spec.split('+');
  return {
    key: parts.pop() ?? '',
    shiftKey: parts.includes('Shift'),
    ctrlKey: parts.includes('Ctrl'),
    altKey: parts.includes('Alt'),
    metaKey: parts.includes('Cmd'),
  };
}

describe('extendedEnterSequence', () => {
  it.each<[string, boolean, number, string | null]>([
    ['Shift+Enter', true, 1, '\x1b[13;2u'],
    ['Ctrl+Enter', true, 1, '\x1b[13;5u'],
    ['Ctrl+Shift+Enter', true, 1, '\x1b[13;6u'],
    ['Alt+Shift+Enter', true, 1, '\x1b[13;4u'],
    ['Shift+Enter', true, 0, null], // the application never asked
    ['Shift+Enter', false, 1, null], // setting off
    ['Shift+Enter', true, 2, null], // flags without "disambiguate"
    ['Shift+Enter', true, 3, '\x1b[13;2u'],
    ['Enter', true, 1, null],
    ['Alt+Enter', true, 1, null],
    ['Cmd+Shift+Enter', true, 1, null],
    ['Shift+Tab', true, 1, null],
  ])('%s, on %s, flags %s', (spec, enabled, flags, expected) => {
    expect(extendedEnterSequence(key(spec), enabled, flags)).toBe(expected);
  });
});

describe('kitty keyboard state', () => {
  type Op = ['push', number] | ['pop', number] | ['set', number, number] | ['reset'];
  it.each<[string, Op[], number]>([
    ['starts without flags', [], 0],
    ['push', [['push', 1]], 1],
    ['push then pop', [['push', 1], ['pop', 1]], 0],
    ['nested pushes pop in order', [['push', 1], ['push', 3], ['pop', 1]], 1],
    ['pop several', [['push', 1], ['push', 3], ['pop', 2]], 0],
    ['pop on an empty stack', [['pop', 1]], 0],
    ['set replaces', [['push', 1], ['set', 8, 1]], 8],
    ['set adds', [['push', 1], ['set', 8, 2]], 9],
    ['set removes', [['push', 9], ['set', 1, 3]], 8],
    ['reset forgets', [['push', 1], ['push', 3], ['reset']], 0],
  ])('%s', (_, ops, flags) => {
    const s = createKittyKeyboardState();
    for (const op of ops) {
      if (op[0] === 'push') s.push(op[1]);
      else if (op[0] === 'pop') s.pop(op[1]);
      else if (op[0] === 'set') s.set(op[1], op[2]);
      else s.reset();
    }
    expect(s.flags).toBe(flags);
    expect(s.queryReply()).toBe(`\x1b[?${flags}u`);
  });
});

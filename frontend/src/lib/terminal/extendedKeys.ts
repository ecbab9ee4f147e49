// Extended keys: the terminal offers the kitty keyboard protocol. An
// application that enables it (CSI > flags u) gets Shift+Enter and Ctrl+Enter
// as CSI u sequences; one that never asks keeps receiving a bare carriage
// return. With the setting off the protocol is not offered: queries get no
// answer and pushed flags change nothing.

/** The "disambiguate escape codes" flag, the one that turns modified Enter into CSI u. */
export const KITTY_DISAMBIGUATE = 1;
const MAX_STACK = 16;

export interface KittyKeyboardState {
  /** The flags in force. */
  readonly flags: number;
  /** CSI > flags u */
  push(flags: number): void;
  /** CSI < n u */
  pop(count: number): void;
  /** CSI = flags ; mode u (1 set, 2 add, 3 remove) */
  set(flags: number, mode: number): void;
  /** The reply to CSI ? u. */
  queryReply(): string;
  /** A full reset (RIS) or a screen switch forgets every pushed state. */
  reset(): void;
}

export function createKittyKeyboardState(): KittyKeyboardState {
  const stack: number[] = [];
  let flags = 0;
  return {
    get flags() {
      return flags;
    },
    push(next) {
      stack.push(flags);
      if (stack.length > MAX_STACK) stack.shift();
      flags = next;
    },
    pop(count) {
      for (let i = 0; i < Math.max(1, count); i++) flags = stack.pop() ?? 0;
    },
    set(next, mode) {
      if (mode === 2) flags |= next;
      else if (mode === 3) flags &= ~next;
      else flags = next;
    },
    queryReply() {
      return `\x1b[?${flags}u`;
    },
    reset() {
      stack.length = 0;
      flags = 0;
    },
  };
}

export interface EnterKey {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

/**
 * The CSI u sequence for Shift+Enter or Ctrl+Enter (Alt may join them), or
 * null when the key is to be handled as usual.
 */
export function extendedEnterSequence(e: EnterKey, enabled: boolean, flags: number): string | null {
  if (!enabled || (flags & KITTY_DISAMBIGUATE) === 0) return null;
  if (e.key !== 'Enter' || e.metaKey || (!e.shiftKey && !e.ctrlKey)) return null;
  const modifiers = 1 + (e.shiftKey ? 1 : 0) + (e.altKey ? 2 : 0) + (e.ctrlKey ? 4 : 0);
  return `\x1b[13;${modifiers}u`;
}

// The kitty keyboard protocol as the emulator's parser sees it: an
// application pushes, pops, sets and queries its flags with CSI u sequences
// (extendedKeys.ts keeps the flags), and while it has asked for them,
// Shift+Enter and Ctrl+Enter are sent as CSI u. With extended keys off the
// protocol is not offered: the sequences are consumed and change nothing,
// and queries get no answer.

import type { IDisposable, Terminal } from '@xterm/xterm';
import { createKittyKeyboardState, extendedEnterSequence, type EnterKey, type KittyKeyboardState } from './extendedKeys';
import { disposeAll, type TerminalFeature } from './terminalFeature';

export interface KittyKeyboardOptions {
  /** Whether extended keys are on now (read at every sequence and key). */
  enabled: () => boolean;
  /** Sends a reply to the application. */
  reply: (data: string) => void;
}

/** A CSI parameter (its first sub-parameter), or `fallback` when absent or zero. */
function param(params: (number | number[])[], index: number, fallback: number): number {
  const p = params[index];
  const n = Array.isArray(p) ? p[0] : p;
  return typeof n === 'number' && n > 0 ? n : fallback;
}

export class KittyKeyboard implements TerminalFeature {
  readonly #options: KittyKeyboardOptions;
  readonly #state: KittyKeyboardState = createKittyKeyboardState();
  readonly #disposables: IDisposable[] = [];

  constructor(options: KittyKeyboardOptions) {
    this.#options = options;
  }

  /** The flags the application set. */
  get flags(): number {
    return this.#state.flags;
  }

  attach(term: Terminal): void {
    const on = this.#options.enabled;
    this.#disposables.push(
      term.parser.registerCsiHandler({ prefix: '>', final: 'u' }, (params) => {
        if (on()) this.#state.push(param(params, 0, 0));
        return true;
      }),
      term.parser.registerCsiHandler({ prefix: '<', final: 'u' }, (params) => {
        if (on()) this.#state.pop(param(params, 0, 1));
        return true;
      }),
      term.parser.registerCsiHandler({ prefix: '=', final: 'u' }, (params) => {
        if (on()) this.#state.set(param(params, 0, 0), param(params, 1, 1));
        return true;
      }),
      term.parser.registerCsiHandler({ prefix: '?', final: 'u' }, () => {
        if (on()) this.#options.reply(this.#state.queryReply());
        return true;
      }),
    );
  }

  /** What a key press sends instead of the emulator's own encoding, or null to leave it to the emulator. */
  keySequence(e: EnterKey): string | null {
    return extendedEnterSequence(e, this.#options.enabled(), this.#state.flags);
  }

  dispose(): void {
    disposeAll(this.#disposables);
  }
}

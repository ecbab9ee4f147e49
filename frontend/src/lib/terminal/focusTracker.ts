// Whether the terminal has the keyboard focus: its input textarea has it.

import type { Terminal } from '@xterm/xterm';
import type { TerminalFeature } from './terminalFeature';

export class FocusTracker implements TerminalFeature {
  readonly #onChange: (focused: boolean) => void;
  #detach: (() => void) | null = null;

  constructor(onChange: (focused: boolean) => void) {
    this.#onChange = onChange;
  }

  attach(term: Terminal): void {
    const textarea = term.textarea;
    if (!textarea) return;
    const onFocus = () => this.#onChange(true);
    const onBlur = () => this.#onChange(false);
    textarea.addEventListener('focus', onFocus);
    textarea.addEventListener('blur', onBlur);
    this.#detach = () => {
      textarea.removeEventListener('focus', onFocus);
      textarea.removeEventListener('blur', onBlur);
    };
  }

  dispose(): void {
    this.#detach?.();
    this.#detach = null;
  }
}

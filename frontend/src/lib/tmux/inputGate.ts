// Input of a protected shell. A paste goes through tmux on a side channel
// (tmux knows whether the pane wants bracketed paste), keystrokes go down
// the shell's own channel; the two would race, so keys typed after a paste
// wait until the paste has been delivered, and so does a second paste.

export interface InputGateOptions {
  /** Sends keystrokes down the shell's channel. */
  write: (text: string) => void;
  /** Delivers a paste through tmux; its failure is ignored. */
  paste: (text: string) => Promise<void>;
}

type Queued = { keys: string } | { paste: string };

export class InputGate {
  readonly #options: InputGateOptions;
  readonly #queue: Queued[] = [];
  #busy = false;

  constructor(options: InputGateOptions) {
    this.#options = options;
  }

  /** A paste is being delivered; keys wait for it. */
  get busy(): boolean {
    return this.#busy;
  }

  keys(text: string): void {
    if (this.#busy) this.#queue.push({ keys: text });
    else this.#options.write(text);
  }

  paste(text: string): void {
    if (this.#busy) this.#queue.push({ paste: text });
    else this.#startPaste(text);
  }

  #startPaste(text: string): void {
    this.#busy = true;
    let delivered: Promise<void>;
    try {
      delivered = this.#options.paste(text);
    } catch (e) {
      delivered = Promise.reject(e);
    }
    void delivered
      .catch(() => undefined)
      .then(() => {
        this.#busy = false;
        this.#drain();
      });
  }

  #drain(): void {
    for (let next = this.#queue.shift(); next; next = this.#queue.shift()) {
      if ('keys' in next) {
        this.#options.write(next.keys);
      } else {
        this.#startPaste(next.paste);
        return;
      }
    }
  }
}

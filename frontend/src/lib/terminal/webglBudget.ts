// Who may draw with WebGL. A browser keeps only about sixteen WebGL contexts
// and every host workspace stays mounted, so only terminals on screen hold
// one, at most `max` at a time; the rest draw with the DOM renderer. A
// terminal whose context failed or was lost keeps the DOM renderer, and when
// contexts cannot be made at all nobody tries again.

export const DEFAULT_WEBGL_CONTEXTS = 8;
/** Failures to create a context, in a row, after which WebGL counts as unavailable. */
export const WEBGL_FAILURES_BEFORE_GIVING_UP = 3;

export class WebglBudget {
  readonly #max: number;
  readonly #live = new Set<string>();
  readonly #failed = new Set<string>();
  #failuresInARow = 0;

  constructor(max = DEFAULT_WEBGL_CONTEXTS) {
    this.#max = Math.max(0, Math.floor(max));
  }

  /** WebGL is still worth trying on this machine. */
  get available(): boolean {
    return this.#failuresInARow < WEBGL_FAILURES_BEFORE_GIVING_UP;
  }

  /** Contexts held now. */
  get live(): number {
    return this.#live.size;
  }

  holds(id: string): boolean {
    return this.#live.has(id);
  }

  /** A terminal came on screen: true when it may create a context now. */
  request(id: string): boolean {
    if (this.#live.has(id)) return true;
    if (!this.available || this.#failed.has(id) || this.#live.size >= this.#max) return false;
    this.#live.add(id);
    return true;
  }

  /** The context was made: failures in a row start over. */
  succeeded(id: string): void {
    if (this.#live.has(id)) this.#failuresInARow = 0;
  }

  /** The terminal left the screen or went away: its context is given back. */
  release(id: string): void {
    this.#live.delete(id);
  }

  /** Creating the context failed or it was lost: this terminal stays on the DOM renderer. */
  failed(id: string): void {
    this.#live.delete(id);
    this.#failed.add(id);
    this.#failuresInARow++;
  }

  /** The terminal is gone for good. */
  forget(id: string): void {
    this.#live.delete(id);
    this.#failed.delete(id);
  }
}

/** The page's one budget. */
export const webglBudget = new WebglBudget();

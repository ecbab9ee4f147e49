// Collects the clean-up of everything a page holds (mounted components,
// sockets, timers) so one call releases it all.

export type Disposer = () => void;

export class Disposers {
  #items: Disposer[] = [];

  /** Registers a clean-up; returns a function that runs it early (once). */
  add(dispose: Disposer): Disposer {
    let done = false;
    const once: Disposer = () => {
      if (done) return;
      done = true;
      this.#items = this.#items.filter((d) => d !== once);
      dispose();
    };
    this.#items.push(once);
    return once;
  }

  /** Runs every clean-up, the last registered first; one failing does not stop the others. */
  dispose(): void {
    const items = this.#items.reverse();
    this.#items = [];
    for (const d of items) {
      try {
        d();
      } catch (e) {
        console.error('dispose failed', e);
      }
    }
  }
}

// The stack of error toasts shown over every window's page. Non-sticky toasts
// go away by themselves after a while; sticky ones stay until dismissed.

export interface ToastInput {
  code: string;
  message: string;
  hostLabel?: string;
  sticky?: boolean;
  /** The error as it arrived, for "View raw error". */
  raw?: string;
}

export interface Toast extends ToastInput {
  id: number;
  sticky: boolean;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface ToastStoreOptions {
  timers?: Timers;
  /** How long a non-sticky toast stays. */
  autoDismissMs?: number;
  /** Most toasts shown at once; the oldest non-sticky one makes room first. */
  max?: number;
}

const globalTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

function sameToast(a: ToastInput, b: ToastInput): boolean {
  return a.code === b.code && a.message === b.message && a.hostLabel === b.hostLabel;
}

export class ToastStore {
  items = $state<Toast[]>([]);

  readonly #timers: Timers;
  readonly #autoDismissMs: number;
  readonly #max: number;
  readonly #pending = new Map<number, unknown>();
  #nextId = 1;

  constructor(options: ToastStoreOptions = {}) {
    this.#timers = options.timers ?? globalTimers;
    this.#autoDismissMs = options.autoDismissMs ?? 6000;
    this.#max = Math.max(1, options.max ?? 5);
  }

  /** Shows a toast; the same error shown again restarts the shown one instead. Returns its id. */
  push(input: ToastInput): number {
    const sticky = input.sticky === true;
    const existing = this.items.find((t) => sameToast(t, input));
    if (existing) {
      if (sticky && !existing.sticky) existing.sticky = true;
      this.#arm(existing.id, existing.sticky);
      return existing.id;
    }
    const toast: Toast = { ...input, id: this.#nextId++, sticky };
    const next = [...this.items, toast];
    while (next.length > this.#max) {
      const victim = next.findIndex((t) => !t.sticky);
      const [gone] = next.splice(victim >= 0 ? victim : 0, 1);
      if (gone) this.#disarm(gone.id);
    }
    this.items = next;
    this.#arm(toast.id, sticky);
    return toast.id;
  }

  /** Keeps a toast until dismissed (e.g. while its details are being read). */
  pin(id: number): void {
    const toast = this.items.find((t) => t.id === id);
    if (!toast) return;
    toast.sticky = true;
    this.#disarm(id);
  }

  dismiss(id: number): void {
    this.#disarm(id);
    if (this.items.some((t) => t.id === id)) this.items = this.items.filter((t) => t.id !== id);
  }

  clear(): void {
    for (const id of [...this.#pending.keys()]) this.#disarm(id);
    this.items = [];
  }

  /** Stops every timer; the store is not used afterwards. */
  dispose(): void {
    this.clear();
  }

  #arm(id: number, sticky: boolean): void {
    this.#disarm(id);
    if (sticky) return;
    const handle = this.#timers.setTimeout(() => {
      this.#pending.delete(id);
      this.dismiss(id);
    }, this.#autoDismissMs);
    this.#pending.set(id, handle);
  }

  #disarm(id: number): void {
    if (!this.#pending.has(id)) return;
    this.#timers.clearTimeout(this.#pending.get(id));
    this.#pending.delete(id);
  }
}

/** The page's toasts. */
export const toasts = new ToastStore();

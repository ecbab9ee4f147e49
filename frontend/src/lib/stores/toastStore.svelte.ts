// The notices of one window: live toasts in the corner and a short history.
//
// Identical notices merge into one toast: the same code and the same trimmed
// message count as the same notice whatever host they came from, so a burst
// of one failure across many hosts is one entry with a count.

/** A notice as reported (a parsed bridge error, possibly with its host). */
export interface Notice {
  code: string;
  message?: string;
  hostLabel?: string;
}

export interface Toast {
  /** Increasing per window. */
  id: number;
  code: string;
  /** The backend's detail, if any. */
  message?: string;
  /** Host labels in arrival order, at most MAX_TOAST_HOSTS. */
  hosts: string[];
  /** Occurrences, from 1. */
  count: number;
  /** Time of the latest occurrence (ms). */
  at: number;
  /** Stays until dismissed. */
  sticky: boolean;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface ToastStoreOptions {
  timers?: Timers;
  now?: () => number;
}

export const TOAST_LIFETIME_MS = 5000;
export const MAX_LIVE_TOASTS = 20;
export const TOAST_HISTORY_SIZE = 20;
export const MAX_TOAST_HOSTS = 8;

const globalTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

function mergeKey(code: string, message: string | undefined): string {
  return `${code}\u0000${(message ?? '').trim()}`;
}

function snapshot(toast: Toast): Toast {
  return { ...toast, hosts: [...toast.hosts] };
}

export class ToastStore {
  /** Live toasts, oldest first. */
  items = $state<Toast[]>([]);
  /** The last notices, oldest first; survives dismissal. */
  history = $state<Toast[]>([]);

  readonly #timers: Timers;
  readonly #now: () => number;
  readonly #expiry = new Map<number, unknown>();
  readonly #held = new Set<number>();
  #nextId = 1;

  constructor(options: ToastStoreOptions = {}) {
    this.#timers = options.timers ?? globalTimers;
    this.#now = options.now ?? Date.now;
  }

  /** Shows a notice, merging it into an identical live one. Returns the toast's id. */
  show(notice: Notice, sticky = false): number {
    const key = mergeKey(notice.code, notice.message);
    const host = notice.hostLabel?.trim() ? notice.hostLabel : undefined;
    const live = this.items.find((t) => mergeKey(t.code, t.message) === key);
    if (live) {
      live.count += 1;
      if (host !== undefined && !live.hosts.includes(host) && live.hosts.length < MAX_TOAST_HOSTS) live.hosts.push(host);
      live.at = this.#now();
      if (sticky) live.sticky = true;
      this.#rewriteHistory(live);
      this.#arm(live);
      return live.id;
    }

    const message = notice.message?.trim() ? notice.message : undefined;
    const toast: Toast = {
      id: this.#nextId++,
      code: notice.code,
      ...(message !== undefined ? { message } : {}),
      hosts: host !== undefined ? [host] : [],
      count: 1,
      at: this.#now(),
      sticky,
    };
    const next = [...this.items, toast];
    while (next.length > MAX_LIVE_TOASTS) {
      const gone = next.shift();
      if (gone) this.#forget(gone.id);
    }
    this.items = next;
    this.history = [...this.history, snapshot(toast)].slice(-TOAST_HISTORY_SIZE);
    const added = this.items[this.items.length - 1];
    if (added) this.#arm(added);
    return toast.id;
  }

  dismiss(id: number): void {
    this.#forget(id);
    if (this.items.some((t) => t.id === id)) this.items = this.items.filter((t) => t.id !== id);
  }

  dismissAll(): void {
    for (const t of this.items) this.#forget(t.id);
    this.items = [];
  }

  /** Keeps a toast while someone reads it (hover, focus, expanded details). */
  hold(id: number): void {
    if (!this.items.some((t) => t.id === id)) return;
    this.#held.add(id);
    this.#disarm(id);
  }

  /** Ends a hold: the toast gets a full lifetime from now. */
  release(id: number): void {
    if (!this.#held.delete(id)) return;
    const toast = this.items.find((t) => t.id === id);
    if (toast) this.#arm(toast);
  }

  isHeld(id: number): boolean {
    return this.#held.has(id);
  }

  clearHistory(): void {
    this.history = [];
  }

  /** Removes everything and stops every timer. */
  reset(): void {
    this.dismissAll();
    this.clearHistory();
  }

  #rewriteHistory(toast: Toast): void {
    const i = this.history.findIndex((h) => h.id === toast.id);
    if (i < 0) return;
    const next = [...this.history];
    next[i] = snapshot(toast);
    this.history = next;
  }

  #arm(toast: Toast): void {
    this.#disarm(toast.id);
    if (toast.sticky || this.#held.has(toast.id)) return;
    const id = toast.id;
    const handle = this.#timers.setTimeout(() => {
      this.#expiry.delete(id);
      this.dismiss(id);
    }, TOAST_LIFETIME_MS);
    this.#expiry.set(id, handle);
  }

  #disarm(id: number): void {
    if (!this.#expiry.has(id)) return;
    this.#timers.clearTimeout(this.#expiry.get(id));
    this.#expiry.delete(id);
  }

  #forget(id: number): void {
    this.#disarm(id);
    this.#held.delete(id);
  }
}

/** This window's notices. */
export const toasts = new ToastStore();

export function showToast(notice: Notice, sticky = false): number {
  return toasts.show(notice, sticky);
}
export function dismissToast(id: number): void {
  toasts.dismiss(id);
}
export function dismissAllToasts(): void {
  toasts.dismissAll();
}
export function holdToast(id: number): void {
  toasts.hold(id);
}
export function releaseToast(id: number): void {
  toasts.release(id);
}
export function clearToastHistory(): void {
  toasts.clearHistory();
}

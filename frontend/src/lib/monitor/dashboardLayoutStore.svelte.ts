// The dashboard's card layout as the window shows it, saved on every change.
//
// It is kept in the page's local storage under "korvane:dashboardLayout" and
// mirrored into the setting "dashboard_layout": a desktop window's storage
// survives restarts, but a browser-mode page gets a new origin on each run,
// so the setting is what brings the layout back there.

import { decodeLayout, encodeLayout, sameLayout, type CardLayout, type Layout } from './dashboardLayout';

export const LAYOUT_STORAGE_KEY = 'korvane:dashboardLayout';
export const LAYOUT_SETTING = 'dashboard_layout';

export interface LayoutBackends {
  local: Pick<Storage, 'getItem' | 'setItem'> | null;
  getSetting(key: string): Promise<string>;
  setSetting(key: string, value: string): Promise<void>;
}

export class DashboardLayoutStore {
  #layout = $state.raw<Layout>(new Map());
  readonly #backends: LayoutBackends;
  /** A change was made here; a setting read that arrives later does not undo it. */
  #changed = false;

  constructor(backends: LayoutBackends) {
    this.#backends = backends;
    this.#layout = decodeLayout(this.#readLocal());
  }

  get layout(): Layout {
    return this.#layout;
  }

  /** Takes the saved setting when it holds a layout (it wins over local storage). */
  async load(): Promise<void> {
    let saved: string;
    try {
      saved = await this.#backends.getSetting(LAYOUT_SETTING);
    } catch (e) {
      console.warn('reading the dashboard layout failed', e);
      return;
    }
    const layout = decodeLayout(saved);
    if (this.#changed || layout.size === 0 || sameLayout(layout, this.#layout)) return;
    this.#layout = layout;
    this.#writeLocal(encodeLayout(layout));
  }

  /** Shows and saves a layout; an unchanged one is not written again. */
  set(layout: ReadonlyMap<number, CardLayout>): void {
    if (sameLayout(layout, this.#layout)) return;
    this.#changed = true;
    this.#layout = layout;
    const text = encodeLayout(layout);
    this.#writeLocal(text);
    this.#backends.setSetting(LAYOUT_SETTING, text).catch((e: unknown) => console.warn('saving the dashboard layout failed', e));
  }

  #readLocal(): string | null {
    try {
      return this.#backends.local?.getItem(LAYOUT_STORAGE_KEY) ?? null;
    } catch {
      return null;
    }
  }

  #writeLocal(text: string): void {
    try {
      this.#backends.local?.setItem(LAYOUT_STORAGE_KEY, text);
    } catch {
      // A full or forbidden storage keeps the setting only.
    }
  }
}

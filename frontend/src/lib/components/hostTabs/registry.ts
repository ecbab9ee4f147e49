// Which component shows a tab of each kind. Only kinds whose views exist in
// this build are registered; a tab of any other kind shows a plain line that
// its view is not available.

import type { Component } from 'svelte';
import type { AnyHostTab, TabKind } from '../../workspace/tabKinds';

export interface TabViewProps {
  /** The tab record, current at every render. */
  tab: AnyHostTab;
  hostId: number;
  /** The tab is the shown tab of its pane (and its workspace is the one shown). */
  visible: boolean;
}

export type TabView = Component<TabViewProps>;

export class ViewRegistry {
  readonly #views = new Map<TabKind, TabView>();

  /** Registers the view of a kind, replacing an earlier one; returns a function that takes it back. */
  register(kind: TabKind, view: TabView): () => void {
    this.#views.set(kind, view);
    return () => {
      if (this.#views.get(kind) === view) this.#views.delete(kind);
    };
  }

  viewFor(kind: TabKind): TabView | null {
    return this.#views.get(kind) ?? null;
  }

  kinds(): TabKind[] {
    return [...this.#views.keys()];
  }
}

/** The views of the main window; filled at start-up before any workspace renders. */
export const registry = new ViewRegistry();

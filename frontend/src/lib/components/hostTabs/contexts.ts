// The two contexts of a host workspace's views: the workspace one (which
// host, its stores, the shared live values and actions) and the per-pane one
// (which leaf a view is rendered in).

import { getContext, setContext } from 'svelte';
import type { ConnectionStatus } from '../../connection/reconnectPolicy';
import type { HostTabsStore, Workspace } from '../../workspace/hostTabsStore.svelte';
import type { Orientation } from '../../workspace/paneTree';
import type { PaneFlashStore } from '../../workspace/paneFlashStore.svelte';
import type { PaneZoomStore } from '../../workspace/paneZoomStore.svelte';
import type { DragPayload, DropTarget } from '../../workspace/tabDrop';
import type { AnyHostTab } from '../../workspace/tabKinds';
import type { ShellBlock } from '../../workspace/terminalLimit';
import type { ViewRegistry } from './registry';
import type { ShellLabel } from './tabLabels';

/** Where a popped-out area opens. */
export type PopOutArea = 'files' | 'notes' | 'monitor';

export interface HostTabContext {
  readonly hostId: number;
  readonly store: HostTabsStore;
  readonly zoom: PaneZoomStore;
  readonly flash: PaneFlashStore;
  readonly registry: ViewRegistry;
  /** The workspace as it is now (null only while it is being closed). */
  readonly workspace: Workspace | null;
  /** The workspace is the one shown. */
  readonly shown: boolean;
  readonly activeTabId: string | null;
  /** The active tab of every leaf. */
  readonly visibleTabIds: ReadonlySet<string>;
  /** The zoomed leaf while it is still in the tree. */
  readonly zoomedLeafId: string | null;
  /** Why no shell may be added; null when one may. */
  readonly shellBlock: ShellBlock | null;
  /** The host can hold protected (tmux) shells. */
  readonly protectedShells: boolean;
  /** The pop-out button is offered (the main window's panes only). */
  readonly canPopOut: boolean;
  shellLabel: ShellLabel;
  tabStatus(tabId: string): ConnectionStatus | undefined;
  /** The tab is producing output right now. */
  tabBusy(tabId: string): boolean;
  /** The close funnel every close path goes through. */
  closeTab(tabId: string): void;
  /** Opens a shell in the focused leaf, when one may be added. */
  addShell(options: { protected: boolean; cwd?: string }): void;
  /** Splits a leaf and opens a shell in the new leaf, like the active tab when it is a shell. */
  splitWithShell(leafId: string, orientation: Orientation): void;
  closeWorkspace(): void;
  popOut(area: PopOutArea): void;
  tabMenu(tab: AnyHostTab, event: MouseEvent): void;
  drop(payload: DragPayload, target: DropTarget): void;
  /** Where a leaf's tab views are placed; a leaf registers its body here. */
  registerSlot(leafId: string, element: HTMLElement): () => void;
  slotOf(leafId: string): HTMLElement | undefined;
}

export interface PaneContext {
  readonly hostId: number;
  readonly leafId: string;
  /** Zooming means something here (not for the root leaf, already the only pane). */
  readonly zoomable: boolean;
}

const HOST_TAB_KEY = Symbol('hostTabContext');
const PANE_KEY = Symbol('paneContext');

export function setHostTabContext(context: HostTabContext): HostTabContext {
  return setContext(HOST_TAB_KEY, context);
}

export function hostTabContext(): HostTabContext {
  const context = getContext<HostTabContext | undefined>(HOST_TAB_KEY);
  if (!context) throw new Error('hostTabContext: not inside a HostWorkspace');
  return context;
}

export function setPaneContext(context: PaneContext): PaneContext {
  return setContext(PANE_KEY, context);
}

/** The leaf a view is rendered in; undefined outside a pane (a popped-out window). */
export function paneContext(): PaneContext | undefined {
  return getContext<PaneContext | undefined>(PANE_KEY);
}

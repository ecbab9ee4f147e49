// Dragging tabs and open files onto panes: the payloads carried in a drag,
// where on a pane a drop lands, and what the drop does to the workspace.
//
// A tab strip takes a drop at an insertion index; a pane's body takes it in
// its centre (move into that pane) or near an edge (split towards that edge
// and move into the new pane).

import type { SplitEdge } from './hostTabsStore.svelte';
import type { TabInit } from './hostTabsStore.svelte';
import { fileNameOf } from './workspaceCloseLabels';

/** A dragged tab: the payload holds its id. */
export const TAB_DRAG_TYPE = 'application/x-korvane-tab';
/** A dragged open file of the file browser: the payload holds `FileDrag` as JSON. */
export const FILE_DRAG_TYPE = 'application/x-korvane-file';

export interface FileDrag {
  /** The SSH session the file comes from. */
  sessionId: string;
  /** Absolute remote path. */
  path: string;
  editable: boolean;
}

/** The parts of a DataTransfer read and written here. */
export interface DragData {
  readonly types: readonly string[];
  getData(type: string): string;
  setData(type: string, value: string): void;
  effectAllowed: string;
  dropEffect: string;
}

export type DragPayload = { kind: 'tab'; tabId: string } | { kind: 'file'; file: FileDrag };

export function writeTabDrag(data: DragData, tabId: string): void {
  data.setData(TAB_DRAG_TYPE, tabId);
  data.effectAllowed = 'move';
}

/**
 * Puts an open file into a drag. Beside the payload only the path as plain
 * text: no URI list, so a drop outside the window is not offered as a download.
 */
export function writeFileDrag(data: DragData, file: FileDrag): void {
  data.setData(FILE_DRAG_TYPE, JSON.stringify(file));
  data.setData('text/plain', file.path);
  data.effectAllowed = 'copy';
}

/** Whether a drag carries something our panes take (desktop files do not). */
export function isPaneDrag(types: readonly string[] | null | undefined): boolean {
  return !!types && (types.includes(TAB_DRAG_TYPE) || types.includes(FILE_DRAG_TYPE));
}

/** A file payload's JSON, or null when it does not parse or lacks the session or the path. */
export function parseFileDrag(text: string): FileDrag | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const { sessionId, path, editable } = value as Record<string, unknown>;
  if (typeof sessionId !== 'string' || sessionId === '' || typeof path !== 'string' || path === '') return null;
  return { sessionId, path, editable: editable === true };
}

/** What a drop carries; a tab wins over a file. Null for anything else. */
export function readDrag(data: Pick<DragData, 'types' | 'getData'>): DragPayload | null {
  if (data.types.includes(TAB_DRAG_TYPE)) {
    const tabId = data.getData(TAB_DRAG_TYPE);
    return tabId ? { kind: 'tab', tabId } : null;
  }
  if (data.types.includes(FILE_DRAG_TYPE)) {
    const file = parseFileDrag(data.getData(FILE_DRAG_TYPE));
    return file ? { kind: 'file', file } : null;
  }
  return null;
}

/** The tab a dropped file opens as. */
export function fileTabInit(file: FileDrag): TabInit<'filePreview'> {
  return {
    kind: 'filePreview',
    title: fileNameOf(file.path),
    icon: 'file',
    state: { sessionId: file.sessionId, path: file.path, editable: file.editable },
  };
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type DropZone = 'center' | SplitEdge;

/** Past this share of the width and the height from every edge, a drop is central. */
export const CENTRE_MARGIN = 0.35;

/**
 * Where a drop at (x, y) lands on a pane body. Distances to the edges are
 * taken as fractions of the width (left, right) or height (top, bottom).
 * When the nearest horizontal and the nearest vertical fraction both exceed
 * CENTRE_MARGIN the drop is central; otherwise the axis whose nearest edge is
 * closer wins (ties go to the horizontal axis), and that edge.
 */
export function dropZoneAt(x: number, y: number, box: Box): DropZone {
  if (!(box.width > 0) || !(box.height > 0)) return 'center';
  const left = (x - box.left) / box.width;
  const top = (y - box.top) / box.height;
  const nearX = Math.min(left, 1 - left);
  const nearY = Math.min(top, 1 - top);
  if (nearX > CENTRE_MARGIN && nearY > CENTRE_MARGIN) return 'center';
  if (nearX <= nearY) return left <= 1 - left ? 'left' : 'right';
  return top <= 1 - top ? 'up' : 'down';
}

/** The part of the body a drop would take, in percent: the whole for the centre, else a half. */
export function zoneArea(zone: DropZone): Box {
  switch (zone) {
    case 'center':
      return { left: 0, top: 0, width: 100, height: 100 };
    case 'left':
      return { left: 0, top: 0, width: 50, height: 100 };
    case 'right':
      return { left: 50, top: 0, width: 50, height: 100 };
    case 'up':
      return { left: 0, top: 0, width: 100, height: 50 };
    case 'down':
      return { left: 0, top: 50, width: 100, height: 50 };
  }
}

/**
 * Insertion index in a strip: the first tab whose horizontal midpoint lies
 * right of the pointer, else the end.
 */
export function insertionIndex(x: number, tabs: readonly Pick<Box, 'left' | 'width'>[]): number {
  const index = tabs.findIndex((tab) => tab.left + tab.width / 2 > x);
  return index === -1 ? tabs.length : index;
}

/** Where a drop goes: a strip index, or a zone of a pane body. */
export type DropTarget = { leafId: string; index: number } | { leafId: string; zone: DropZone };

/** The workspace operations a drop uses. */
export interface DropOps {
  openTab(hostId: number, init: TabInit<'filePreview'>): string;
  moveTab(hostId: number, tabId: string, leafId: string, index?: number): void;
  splitAndMoveTab(hostId: number, leafId: string, tabId: string, edge: SplitEdge): string | null;
  /** The leaf holding a tab, to leave a pane's only tab where it is. */
  leafOfTab(hostId: number, tabId: string): { id: string; tabIds: readonly string[] } | null;
}

/**
 * Applies a drop to a host's workspace. A file first opens as a file tab and
 * is then placed like a dragged tab. A central drop or a strip drop moves the
 * tab into the leaf (nothing when it is already there); an edge drop splits
 * the leaf towards the edge and moves the tab into the new leaf, except for
 * a leaf's only tab dropped on its own edge, which would only leave its pane
 * empty. Returns the tab placed, or null when the drop was not taken.
 */
export function applyDrop(ops: DropOps, hostId: number, payload: DragPayload, target: DropTarget): string | null {
  let tabId: string;
  if (payload.kind === 'file') tabId = ops.openTab(hostId, fileTabInit(payload.file));
  else {
    tabId = payload.tabId;
    if (!ops.leafOfTab(hostId, tabId)) return null;
  }
  if ('index' in target) {
    ops.moveTab(hostId, tabId, target.leafId, target.index);
    return tabId;
  }
  if (target.zone === 'center') {
    ops.moveTab(hostId, tabId, target.leafId);
    return tabId;
  }
  const source = ops.leafOfTab(hostId, tabId);
  if (source?.id === target.leafId && source.tabIds.length <= 1) return null;
  ops.splitAndMoveTab(hostId, target.leafId, tabId, target.zone);
  return tabId;
}

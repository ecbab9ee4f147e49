// Zoomed panes: per host, at most one leaf that takes the whole workspace.
// Never saved; a zoom on a leaf that has left the tree is ignored, so closing
// the zoomed leaf shows the full layout again by itself.

import { findPane, type PaneNode } from './paneTree';

export type ZoomSide = 'first' | 'second';

/**
 * For every split on the path from the root to the zoomed leaf, the child
 * that gets all the space; the other child and the splitter are hidden (but
 * stay mounted). Empty when the id is not a leaf of the tree.
 */
export function zoomSides(tree: PaneNode, leafId: string | null): ReadonlyMap<string, ZoomSide> {
  const sides = new Map<string, ZoomSide>();
  if (leafId === null) return sides;
  const walk = (node: PaneNode): boolean => {
    if (node.kind === 'leaf') return node.id === leafId;
    if (walk(node.first)) sides.set(node.id, 'first');
    else if (walk(node.second)) sides.set(node.id, 'second');
    else return false;
    return true;
  };
  return walk(tree) ? sides : new Map();
}

/** Zooming means something only for a leaf below a split: the root leaf is already the only pane. */
export function zoomable(tree: PaneNode, leafId: string): boolean {
  return tree.id !== leafId && findPane(tree, leafId)?.kind === 'leaf';
}

export class PaneZoomStore {
  /** Host id → id of the zoomed leaf. */
  zoomed = $state.raw<ReadonlyMap<number, string>>(new Map());

  /** Zooms a leaf, or restores the split when it is already zoomed; replaces another zoom of the host. */
  toggle(hostId: number, leafId: string): void {
    const next = new Map(this.zoomed);
    if (next.get(hostId) === leafId) next.delete(hostId);
    else next.set(hostId, leafId);
    this.zoomed = next;
  }

  clear(hostId: number): void {
    if (!this.zoomed.has(hostId)) return;
    const next = new Map(this.zoomed);
    next.delete(hostId);
    this.zoomed = next;
  }

  /** The host's zoomed leaf when it is still a leaf of `tree`, else null. */
  zoomedLeafId(hostId: number, tree: PaneNode): string | null {
    const id = this.zoomed.get(hostId);
    return id !== undefined && findPane(tree, id)?.kind === 'leaf' ? id : null;
  }

  isZoomed(hostId: number, leafId: string, tree: PaneNode): boolean {
    return this.zoomedLeafId(hostId, tree) === leafId;
  }
}

export const paneZoomStore = new PaneZoomStore();

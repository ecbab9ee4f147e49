// The pane layout of a host workspace: a binary tree whose leaves hold tab
// ids and whose splits divide their space between two children.
//
// Every function here is pure: it returns a new tree and leaves its input
// untouched. Only the path from the root to a changed node is copied, so
// subtrees that did not change keep their identity (views keyed on them do
// not re-render). When nothing changes, the very same tree is returned.
//
// Pane ids and tab ids never change through an edit.

export type Orientation = 'h' | 'v';

export interface LeafPane {
  readonly kind: 'leaf';
  readonly id: string;
  /** Tab ids in strip order. */
  readonly tabIds: readonly string[];
  /** One of `tabIds`, or null when the leaf is empty. */
  readonly activeTabId: string | null;
}

export interface SplitPane {
  readonly kind: 'split';
  readonly id: string;
  /** "h": children side by side, `first` on the left; "v": stacked, `first` on top. */
  readonly orientation: Orientation;
  /** The first child's share in percent, MIN_RATIO to MAX_RATIO. */
  readonly ratio: number;
  readonly first: PaneNode;
  readonly second: PaneNode;
}

export type PaneNode = LeafPane | SplitPane;

/** Makes pane ids; tests pass a deterministic one. */
export type IdSource = () => string;

export const MIN_RATIO = 10;
export const MAX_RATIO = 90;
export const DEFAULT_RATIO = 50;

export const randomId: IdSource = () => crypto.randomUUID();

/** Clamps a split ratio to MIN_RATIO..MAX_RATIO; a non-number becomes the default. */
export function clampRatio(ratio: number): number {
  if (!Number.isFinite(ratio)) return Number.isNaN(ratio) ? DEFAULT_RATIO : ratio > 0 ? MAX_RATIO : MIN_RATIO;
  return Math.min(MAX_RATIO, Math.max(MIN_RATIO, ratio));
}

/** A leaf with a fresh id; the active tab defaults to the first one. */
export function newLeaf(
  tabIds: readonly string[] = [],
  activeTabId: string | null = null,
  newId: IdSource = randomId,
): LeafPane {
  const ids = [...tabIds];
  const active = activeTabId !== null && ids.includes(activeTabId) ? activeTabId : (ids[0] ?? null);
  return { kind: 'leaf', id: newId(), tabIds: ids, activeTabId: active };
}

/** A split with a fresh id; the ratio defaults to 50 and is clamped. */
export function newSplit(
  first: PaneNode,
  second: PaneNode,
  orientation: Orientation,
  ratio: number = DEFAULT_RATIO,
  newId: IdSource = randomId,
): SplitPane {
  return { kind: 'split', id: newId(), orientation, ratio: clampRatio(ratio), first, second };
}

export function isLeaf(node: PaneNode): node is LeafPane {
  return node.kind === 'leaf';
}

export function isEmptyLeaf(node: PaneNode): boolean {
  return node.kind === 'leaf' && node.tabIds.length === 0;
}

/** Depth-first lookup by pane id, `first` before `second`. */
export function findPane(tree: PaneNode, paneId: string): PaneNode | null {
  if (tree.id === paneId) return tree;
  if (tree.kind === 'leaf') return null;
  return findPane(tree.first, paneId) ?? findPane(tree.second, paneId);
}

/** The leaf holding a tab, searched depth-first, `first` before `second`. */
export function findLeafContainingTab(tree: PaneNode, tabId: string): LeafPane | null {
  if (tree.kind === 'leaf') return tree.tabIds.includes(tabId) ? tree : null;
  return findLeafContainingTab(tree.first, tabId) ?? findLeafContainingTab(tree.second, tabId);
}

/** Leaves in document order: left to right, top to bottom. */
export function allLeaves(tree: PaneNode): LeafPane[] {
  const out: LeafPane[] = [];
  const walk = (node: PaneNode): void => {
    if (node.kind === 'leaf') out.push(node);
    else {
      walk(node.first);
      walk(node.second);
    }
  };
  walk(tree);
  return out;
}

/** Tab ids of all leaves, in document order. */
export function allTabIds(tree: PaneNode): string[] {
  return allLeaves(tree).flatMap((leaf) => leaf.tabIds);
}

/** The first leaf in document order. */
export function firstLeaf(tree: PaneNode): LeafPane {
  return tree.kind === 'leaf' ? tree : firstLeaf(tree.first);
}

/**
 * Rebuilds the path to every node `edit` changes. `edit` returns the node
 * itself to keep it, or a replacement; subtrees it keeps stay identical.
 */
function mapTree(tree: PaneNode, edit: (node: PaneNode) => PaneNode): PaneNode {
  const replaced = edit(tree);
  if (replaced !== tree || replaced.kind === 'leaf') return replaced;
  const first = mapTree(replaced.first, edit);
  const second = mapTree(replaced.second, edit);
  if (first === replaced.first && second === replaced.second) return replaced;
  return { ...replaced, first, second };
}

function replacePane(tree: PaneNode, paneId: string, edit: (node: PaneNode) => PaneNode): PaneNode {
  return mapTree(tree, (node) => (node.id === paneId ? edit(node) : node));
}

/** The active tab after `removed` left a leaf whose tabs were `before`. */
function activeAfterRemoval(before: readonly string[], after: readonly string[], removed: string, active: string | null): string | null {
  if (active !== removed) return active;
  const index = before.indexOf(removed);
  return after[index] ?? after[after.length - 1] ?? null;
}

/** The leaf without the tab; its active tab follows the removal rule. */
function leafWithout(leaf: LeafPane, tabId: string): LeafPane {
  if (!leaf.tabIds.includes(tabId)) return leaf;
  const tabIds = leaf.tabIds.filter((id) => id !== tabId);
  return { ...leaf, tabIds, activeTabId: activeAfterRemoval(leaf.tabIds, tabIds, tabId, leaf.activeTabId) };
}

/** Takes a tab out of whichever leaf holds it, leaving empty leaves in place. */
function detachTab(tree: PaneNode, tabId: string): PaneNode {
  return mapTree(tree, (node) => (node.kind === 'leaf' ? leafWithout(node, tabId) : node));
}

/**
 * Inserts a tab into a leaf at `index` (appended when absent; clamped to the
 * list) and makes it the leaf's active tab. No change when the leaf already
 * holds it or the id is not a leaf. The tab is not taken out of other leaves:
 * use `moveTabToLeaf` for tabs that already sit somewhere.
 */
export function insertTabIntoLeaf(tree: PaneNode, leafId: string, tabId: string, index?: number): PaneNode {
  return replacePane(tree, leafId, (node) => {
    if (node.kind !== 'leaf' || node.tabIds.includes(tabId)) return node;
    const at = index === undefined || Number.isNaN(index) ? node.tabIds.length : Math.min(Math.max(0, Math.trunc(index)), node.tabIds.length);
    const tabIds = [...node.tabIds.slice(0, at), tabId, ...node.tabIds.slice(at)];
    return { ...node, tabIds, activeTabId: tabId };
  });
}

/**
 * Bottom-up: a split with one empty-leaf child is replaced by the other child,
 * one with two empty-leaf children by the first. The root may stay an empty leaf.
 */
export function collapseEmptyLeaves(tree: PaneNode): PaneNode {
  if (tree.kind === 'leaf') return tree;
  const first = collapseEmptyLeaves(tree.first);
  const second = collapseEmptyLeaves(tree.second);
  if (isEmptyLeaf(first)) return isEmptyLeaf(second) ? first : second;
  if (isEmptyLeaf(second)) return first;
  if (first === tree.first && second === tree.second) return tree;
  return { ...tree, first, second };
}

/** Removes a tab from its leaf, then collapses empty leaves. Unknown tabs change nothing. */
export function removeTab(tree: PaneNode, tabId: string): PaneNode {
  if (!findLeafContainingTab(tree, tabId)) return tree;
  return collapseEmptyLeaves(detachTab(tree, tabId));
}

export interface SplitResult {
  tree: PaneNode;
  /** The new leaf, or null when nothing was split. */
  leafId: string | null;
}

/**
 * Replaces a leaf by a 50/50 split of the old leaf and a new leaf holding
 * `tabIds` (taken out of the leaves that held them, which are not collapsed).
 * The new leaf is `second` unless `before`. A split or unknown id as target
 * changes nothing.
 */
export function splitLeaf(
  tree: PaneNode,
  leafId: string,
  orientation: Orientation,
  tabIds: readonly string[] = [],
  before = false,
  newId: IdSource = randomId,
): SplitResult {
  const target = findPane(tree, leafId);
  if (!target || target.kind !== 'leaf') return { tree, leafId: null };
  let detached = tree;
  for (const tabId of tabIds) detached = detachTab(detached, tabId);
  const fresh = newLeaf(tabIds, null, newId);
  const next = replacePane(detached, leafId, (old) =>
    before ? newSplit(fresh, old, orientation, DEFAULT_RATIO, newId) : newSplit(old, fresh, orientation, DEFAULT_RATIO, newId),
  );
  return { tree: next, leafId: fresh.id };
}

/**
 * Removes a pane (leaf or split). Its tabs move to the end of the leftmost
 * leaf of its sibling, which keeps its active tab (or takes the first moved
 * tab when it was empty), and the sibling takes the parent's place. Closing
 * the root yields a single empty leaf with a fresh id. Unknown ids change nothing.
 */
export function closePane(tree: PaneNode, paneId: string, newId: IdSource = randomId): PaneNode {
  if (tree.id === paneId) return newLeaf([], null, newId);
  const pane = findPane(tree, paneId);
  if (!pane) return tree;
  const moved = allTabIds(pane);
  return mapTree(tree, (node) => {
    if (node.kind === 'leaf') return node;
    let sibling: PaneNode;
    if (node.first.id === paneId) sibling = node.second;
    else if (node.second.id === paneId) sibling = node.first;
    else return node;
    if (moved.length === 0) return sibling;
    const host = firstLeaf(sibling);
    const tabIds = [...host.tabIds, ...moved];
    return replacePane(sibling, host.id, () => ({ ...host, tabIds, activeTabId: host.activeTabId ?? moved[0] ?? null }));
  });
}

/**
 * Moves a tab into a leaf at `index` (see `insertTabIntoLeaf`). Its old leaf
 * is not collapsed. No change when the tab already sits in that leaf, belongs
 * to no leaf, or the target is not a leaf.
 */
export function moveTabToLeaf(tree: PaneNode, tabId: string, leafId: string, index?: number): PaneNode {
  const source = findLeafContainingTab(tree, tabId);
  const target = findPane(tree, leafId);
  if (!source || !target || target.kind !== 'leaf' || source.id === target.id) return tree;
  return insertTabIntoLeaf(detachTab(tree, tabId), leafId, tabId, index);
}

/** Makes a tab active in its leaf. `leafId` is null for an unknown tab. */
export function activateTab(tree: PaneNode, tabId: string): SplitResult {
  const leaf = findLeafContainingTab(tree, tabId);
  if (!leaf) return { tree, leafId: null };
  if (leaf.activeTabId === tabId) return { tree, leafId: leaf.id };
  return { tree: replacePane(tree, leaf.id, (node) => ({ ...(node as LeafPane), activeTabId: tabId })), leafId: leaf.id };
}

/** Sets a split's ratio, clamped to MIN_RATIO..MAX_RATIO. NaN, leaves and unknown ids change nothing. */
export function setSplitRatio(tree: PaneNode, splitId: string, ratio: number): PaneNode {
  if (Number.isNaN(ratio)) return tree;
  const next = clampRatio(ratio);
  return replacePane(tree, splitId, (node) => (node.kind === 'split' && node.ratio !== next ? { ...node, ratio: next } : node));
}

/**
 * What is wrong with a tree, as readable lines (empty when it is sound): the
 * same pane id twice, a tab in more than one place, an active tab that is not
 * the leaf's own, an empty leaf with an active tab, a ratio out of bounds.
 */
export function treeProblems(tree: PaneNode): string[] {
  const problems: string[] = [];
  const paneIds = new Set<string>();
  const tabIds = new Set<string>();
  const walk = (node: PaneNode): void => {
    if (paneIds.has(node.id)) problems.push(`pane ${node.id} appears twice`);
    paneIds.add(node.id);
    if (node.kind === 'split') {
      if (!(node.ratio >= MIN_RATIO && node.ratio <= MAX_RATIO)) problems.push(`split ${node.id} has ratio ${node.ratio}`);
      if (!node.first || !node.second) problems.push(`split ${node.id} lacks a child`);
      else {
        walk(node.first);
        walk(node.second);
      }
      return;
    }
    for (const tabId of node.tabIds) {
      if (tabIds.has(tabId)) problems.push(`tab ${tabId} appears twice`);
      tabIds.add(tabId);
    }
    if (node.activeTabId === null ? node.tabIds.length > 0 : !node.tabIds.includes(node.activeTabId)) {
      problems.push(`leaf ${node.id} has active tab ${String(node.activeTabId)}`);
    }
  };
  walk(tree);
  return problems;
}

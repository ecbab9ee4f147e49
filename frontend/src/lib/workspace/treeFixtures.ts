// Helpers for tests of the pane tree and the workspace store: a compact way
// to build trees, to print them, and to check the rules every edit keeps.

import { allLeaves, treeProblems, type IdSource, type LeafPane, type Orientation, type PaneNode, type SplitPane } from './paneTree';

/** Leaf `id` with tabs; a tab written "x*" is the active one. */
export function L(id: string, ...tabs: string[]): LeafPane {
  const tabIds = tabs.map((t) => t.replace(/\*$/, ''));
  const active = tabs.find((t) => t.endsWith('*'));
  return { kind: 'leaf', id, tabIds, activeTabId: active ? active.slice(0, -1) : null };
}

export function S(id: string, orientation: Orientation, first: PaneNode, second: PaneNode, ratio = 50): SplitPane {
  return { kind: 'split', id, orientation, ratio, first, second };
}

/** One line per tree: `S1:h50(A[a*,b],B[c*])`. */
export function shape(node: PaneNode): string {
  if (node.kind === 'leaf') {
    return `${node.id}[${node.tabIds.map((t) => (t === node.activeTabId ? `${t}*` : t)).join(',')}]`;
  }
  return `${node.id}:${node.orientation}${node.ratio}(${shape(node.first)},${shape(node.second)})`;
}

/** Ids n1, n2, … in the order they are asked for. */
export function counterIds(prefix = 'n'): IdSource {
  let next = 1;
  return () => `${prefix}${next++}`;
}

export function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const inner of Object.values(value)) deepFreeze(inner);
  }
  return value;
}

function nodesById(tree: PaneNode): Map<string, PaneNode> {
  const out = new Map<string, PaneNode>();
  const walk = (node: PaneNode): void => {
    out.set(node.id, node);
    if (node.kind === 'split') {
      walk(node.first);
      walk(node.second);
    }
  };
  walk(tree);
  return out;
}

/**
 * Nodes of `after` that print exactly like the node of the same id in
 * `before` but are a different object: an unchanged subtree was copied.
 */
export function copiedUnchangedNodes(before: PaneNode, after: PaneNode): string[] {
  const old = nodesById(before);
  const copied: string[] = [];
  for (const [id, node] of nodesById(after)) {
    const was = old.get(id);
    if (was && was !== node && shape(was) === shape(node)) copied.push(id);
  }
  return copied;
}

/** Every rule of a sound tree; the empty list when all hold. */
export function soundnessProblems(tree: PaneNode): string[] {
  const problems = treeProblems(tree);
  if (allLeaves(tree).length === 0) problems.push('no leaf');
  return problems;
}

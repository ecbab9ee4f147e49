import { describe, expect, it } from 'vitest';
import {
  activateTab,
  allLeaves,
  allTabIds,
  clampRatio,
  closePane,
  collapseEmptyLeaves,
  findLeafContainingTab,
  findPane,
  insertTabIntoLeaf,
  moveTabToLeaf,
  newLeaf,
  newSplit,
  removeTab,
  setSplitRatio,
  splitLeaf,
  treeProblems,
  type IdSource,
  type PaneNode,
} from './paneTree';
import { L, S, copiedUnchangedNodes, counterIds, deepFreeze, shape, soundnessProblems } from './treeFixtures';

// A[a*,b] on the left; on the right B[c*] above C[d,e*], B taking 30 %.
const sample = (): PaneNode => S('S1', 'h', L('A', 'a*', 'b'), S('S2', 'v', L('B', 'c*'), L('C', 'd', 'e*'), 30));
const single = (): PaneNode => L('R', 'a', 'b*', 'c');

interface EditCase {
  name: string;
  tree: () => PaneNode;
  edit: (tree: PaneNode, ids: IdSource) => PaneNode;
  /** Shape of the result; the input's shape means "nothing changes". */
  expected: string;
}

/** Runs an edit on a frozen tree and checks what every edit must keep. */
function checkEdit({ tree, edit, expected }: EditCase): void {
  const input = deepFreeze(tree());
  const before = JSON.stringify(input);
  const result = edit(input, counterIds());
  expect(shape(result)).toBe(expected);
  expect(JSON.stringify(input)).toBe(before);
  expect(soundnessProblems(result)).toEqual([]);
  expect(copiedUnchangedNodes(input, result)).toEqual([]);
  if (expected === shape(input)) expect(result).toBe(input);
}

const edits: Record<string, EditCase[]> = {
  insertTabIntoLeaf: [
    { name: 'appends without an index and activates', tree: sample, edit: (t) => insertTabIntoLeaf(t, 'A', 'x'), expected: 'S1:h50(A[a,b,x*],S2:v30(B[c*],C[d,e*]))' },
    { name: 'inserts at the index', tree: sample, edit: (t) => insertTabIntoLeaf(t, 'C', 'x', 1), expected: 'S1:h50(A[a*,b],S2:v30(B[c*],C[d,x*,e]))' },
    { name: 'clamps a large index to the end', tree: sample, edit: (t) => insertTabIntoLeaf(t, 'A', 'x', 99), expected: 'S1:h50(A[a,b,x*],S2:v30(B[c*],C[d,e*]))' },
    { name: 'clamps a negative index to the start', tree: sample, edit: (t) => insertTabIntoLeaf(t, 'A', 'x', -3), expected: 'S1:h50(A[x*,a,b],S2:v30(B[c*],C[d,e*]))' },
    { name: 'fills an empty leaf', tree: () => L('E'), edit: (t) => insertTabIntoLeaf(t, 'E', 'x'), expected: 'E[x*]' },
    { name: 'leaves a leaf that already holds the tab alone', tree: sample, edit: (t) => insertTabIntoLeaf(t, 'A', 'b', 0), expected: shape(sample()) },
    { name: 'ignores a split as target', tree: sample, edit: (t) => insertTabIntoLeaf(t, 'S2', 'x'), expected: shape(sample()) },
    { name: 'ignores an unknown leaf', tree: sample, edit: (t) => insertTabIntoLeaf(t, 'nope', 'x'), expected: shape(sample()) },
  ],
  removeTab: [
    { name: 'active first tab: the next one takes its place', tree: sample, edit: (t) => removeTab(t, 'a'), expected: 'S1:h50(A[b*],S2:v30(B[c*],C[d,e*]))' },
    { name: 'active middle tab: the one now at its index', tree: () => L('R', 'a', 'b*', 'c'), edit: (t) => removeTab(t, 'b'), expected: 'R[a,c*]' },
    { name: 'active last tab: the new last one', tree: () => L('R', 'a', 'b', 'c*'), edit: (t) => removeTab(t, 'c'), expected: 'R[a,b*]' },
    { name: 'inactive tab: the active one stays', tree: single, edit: (t) => removeTab(t, 'c'), expected: 'R[a,b*]' },
    { name: 'last tab of a leaf in a split: the sibling takes the split\'s place', tree: sample, edit: (t) => removeTab(t, 'c'), expected: 'S1:h50(A[a*,b],C[d,e*])' },
    { name: 'last tab of the first child of the root', tree: () => S('S', 'h', L('A', 'a*'), L('B', 'b*'), 20), edit: (t) => removeTab(t, 'a'), expected: 'B[b*]' },
    { name: 'last tab of the root leaf leaves an empty root', tree: () => L('R', 'a*'), edit: (t) => removeTab(t, 'a'), expected: 'R[]' },
    { name: 'unknown tab', tree: sample, edit: (t) => removeTab(t, 'zz'), expected: shape(sample()) },
  ],
  collapseEmptyLeaves: [
    { name: 'empty first child', tree: () => S('S', 'h', L('E'), L('A', 'a*')), edit: collapseEmptyLeaves, expected: 'A[a*]' },
    { name: 'empty second child', tree: () => S('S', 'v', L('A', 'a*'), L('E')), edit: collapseEmptyLeaves, expected: 'A[a*]' },
    { name: 'two empty children: the first stays', tree: () => S('S', 'h', L('E1'), L('E2')), edit: collapseEmptyLeaves, expected: 'E1[]' },
    {
      name: 'bottom-up through nested splits',
      tree: () => S('S1', 'h', L('A', 'a*'), S('S2', 'v', L('E1'), L('E2'))),
      edit: collapseEmptyLeaves,
      expected: 'A[a*]',
    },
    {
      name: 'an inner collapse keeps the outer split with its ratio',
      tree: () => S('S1', 'h', S('S2', 'v', L('E'), L('B', 'b*')), L('C', 'c*'), 70),
      edit: collapseEmptyLeaves,
      expected: 'S1:h70(B[b*],C[c*])',
    },
    { name: 'nothing empty', tree: sample, edit: collapseEmptyLeaves, expected: shape(sample()) },
    { name: 'an empty root leaf stays', tree: () => L('R'), edit: collapseEmptyLeaves, expected: 'R[]' },
  ],
  splitLeaf: [
    { name: 'new empty leaf second', tree: sample, edit: (t, ids) => splitLeaf(t, 'A', 'h', [], false, ids).tree, expected: 'S1:h50(n2:h50(A[a*,b],n1[]),S2:v30(B[c*],C[d,e*]))' },
    { name: 'new leaf first with before', tree: sample, edit: (t, ids) => splitLeaf(t, 'C', 'v', [], true, ids).tree, expected: 'S1:h50(A[a*,b],S2:v30(B[c*],n2:v50(n1[],C[d,e*])))' },
    { name: 'the root leaf', tree: single, edit: (t, ids) => splitLeaf(t, 'R', 'v', ['x'], false, ids).tree, expected: 'n2:v50(R[a,b*,c],n1[x*])' },
    {
      name: 'a tab of the split leaf itself leaves it',
      tree: sample,
      edit: (t, ids) => splitLeaf(t, 'A', 'h', ['a'], false, ids).tree,
      expected: 'S1:h50(n2:h50(A[b*],n1[a*]),S2:v30(B[c*],C[d,e*]))',
    },
    {
      name: 'a tab from another leaf leaves it without collapsing it',
      tree: sample,
      edit: (t, ids) => splitLeaf(t, 'A', 'h', ['c'], false, ids).tree,
      expected: 'S1:h50(n2:h50(A[a*,b],n1[c*]),S2:v30(B[],C[d,e*]))',
    },
    { name: 'a split as target', tree: sample, edit: (t, ids) => splitLeaf(t, 'S2', 'h', ['a'], false, ids).tree, expected: shape(sample()) },
    { name: 'an unknown target', tree: sample, edit: (t, ids) => splitLeaf(t, 'nope', 'h', ['a'], false, ids).tree, expected: shape(sample()) },
  ],
  closePane: [
    { name: 'a leaf: its tabs go after the sibling\'s leftmost leaf\'s own', tree: sample, edit: (t) => closePane(t, 'A'), expected: 'S2:v30(B[c*,a,b],C[d,e*])' },
    { name: 'a second child: the first takes the parent\'s place', tree: sample, edit: (t) => closePane(t, 'C'), expected: 'S1:h50(A[a*,b],B[c*,d,e])' },
    { name: 'a split: every tab below it moves', tree: sample, edit: (t) => closePane(t, 'S2'), expected: 'A[a*,b,c,d,e]' },
    { name: 'into an empty leaf: the first moved tab is active', tree: () => S('S', 'h', L('E'), L('X', 'x', 'y*')), edit: (t) => closePane(t, 'X'), expected: 'E[x*,y]' },
    { name: 'an empty leaf', tree: () => S('S', 'h', L('E'), L('X', 'x*')), edit: (t) => closePane(t, 'E'), expected: 'X[x*]' },
    { name: 'the root gives a fresh empty leaf', tree: sample, edit: (t, ids) => closePane(t, 'S1', ids), expected: 'n1[]' },
    { name: 'the root leaf gives a fresh empty leaf', tree: single, edit: (t, ids) => closePane(t, 'R', ids), expected: 'n1[]' },
    { name: 'an unknown pane', tree: sample, edit: (t) => closePane(t, 'nope'), expected: shape(sample()) },
  ],
  moveTabToLeaf: [
    { name: 'to an index in another leaf', tree: sample, edit: (t) => moveTabToLeaf(t, 'a', 'C', 1), expected: 'S1:h50(A[b*],S2:v30(B[c*],C[d,a*,e]))' },
    { name: 'appended without an index', tree: sample, edit: (t) => moveTabToLeaf(t, 'd', 'A'), expected: 'S1:h50(A[a,b,d*],S2:v30(B[c*],C[e*]))' },
    { name: 'the only tab of a leaf leaves it empty', tree: sample, edit: (t) => moveTabToLeaf(t, 'c', 'A', 0), expected: 'S1:h50(A[c*,a,b],S2:v30(B[],C[d,e*]))' },
    { name: 'into its own leaf', tree: sample, edit: (t) => moveTabToLeaf(t, 'a', 'A', 1), expected: shape(sample()) },
    { name: 'a tab in no leaf', tree: sample, edit: (t) => moveTabToLeaf(t, 'x', 'A'), expected: shape(sample()) },
    { name: 'to a split', tree: sample, edit: (t) => moveTabToLeaf(t, 'a', 'S2'), expected: shape(sample()) },
    { name: 'to an unknown leaf', tree: sample, edit: (t) => moveTabToLeaf(t, 'a', 'nope'), expected: shape(sample()) },
  ],
  activateTab: [
    { name: 'an inactive tab', tree: sample, edit: (t) => activateTab(t, 'd').tree, expected: 'S1:h50(A[a*,b],S2:v30(B[c*],C[d*,e]))' },
    { name: 'the active tab', tree: sample, edit: (t) => activateTab(t, 'e').tree, expected: shape(sample()) },
    { name: 'an unknown tab', tree: sample, edit: (t) => activateTab(t, 'x').tree, expected: shape(sample()) },
  ],
  setSplitRatio: [
    { name: 'within bounds', tree: sample, edit: (t) => setSplitRatio(t, 'S2', 72.5), expected: 'S1:h50(A[a*,b],S2:v72.5(B[c*],C[d,e*]))' },
    { name: 'below 10', tree: sample, edit: (t) => setSplitRatio(t, 'S1', 3), expected: 'S1:h10(A[a*,b],S2:v30(B[c*],C[d,e*]))' },
    { name: 'above 90', tree: sample, edit: (t) => setSplitRatio(t, 'S2', 140), expected: 'S1:h50(A[a*,b],S2:v90(B[c*],C[d,e*]))' },
    { name: 'minus infinity', tree: sample, edit: (t) => setSplitRatio(t, 'S2', -Infinity), expected: 'S1:h50(A[a*,b],S2:v10(B[c*],C[d,e*]))' },
    { name: 'not a number', tree: sample, edit: (t) => setSplitRatio(t, 'S2', NaN), expected: shape(sample()) },
    { name: 'the same value', tree: sample, edit: (t) => setSplitRatio(t, 'S2', 30), expected: shape(sample()) },
    { name: 'a leaf', tree: sample, edit: (t) => setSplitRatio(t, 'A', 70), expected: shape(sample()) },
  ],
};

describe.each(Object.entries(edits))('%s', (_fn, cases) => {
  it.each(cases)('$name', (c) => checkEdit(c));
});

describe('results of edits', () => {
  it('splitLeaf names the new leaf, or none when nothing was split', () => {
    const ids = counterIds();
    expect(splitLeaf(sample(), 'B', 'h', [], false, ids).leafId).toBe('n1');
    expect(splitLeaf(sample(), 'S2', 'h', [], false, ids).leafId).toBeNull();
    expect(splitLeaf(sample(), 'nope', 'h', [], false, ids).leafId).toBeNull();
  });

  it('activateTab names the leaf of the tab', () => {
    expect(activateTab(sample(), 'd').leafId).toBe('C');
    expect(activateTab(sample(), 'c').leafId).toBe('B');
    expect(activateTab(sample(), 'x').leafId).toBeNull();
  });

  it('makes fresh ids with crypto.randomUUID by default', () => {
    const v4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
    const a = newLeaf();
    const b = newLeaf();
    expect(a.id).toMatch(v4);
    expect(a.id).not.toBe(b.id);
    expect(newSplit(a, b, 'h').id).toMatch(v4);
  });
});

describe('newLeaf', () => {
  it.each([
    { tabs: ['a', 'b'], active: null, expected: 'n1[a*,b]' },
    { tabs: ['a', 'b'], active: 'b', expected: 'n1[a,b*]' },
    { tabs: ['a', 'b'], active: 'x', expected: 'n1[a*,b]' },
    { tabs: [], active: 'x', expected: 'n1[]' },
  ])('$tabs with active $active', ({ tabs, active, expected }) => {
    const given = Object.freeze([...tabs]);
    const leaf = newLeaf(given, active, counterIds());
    expect(shape(leaf)).toBe(expected);
    expect(leaf.tabIds).not.toBe(given);
  });
});

describe('newSplit', () => {
  it.each([
    { ratio: undefined, expected: 50 },
    { ratio: 35, expected: 35 },
    { ratio: 0, expected: 10 },
    { ratio: 100, expected: 90 },
    { ratio: NaN, expected: 50 },
  ])('ratio $ratio becomes $expected', ({ ratio, expected }) => {
    const first = L('A', 'a*');
    const second = L('B', 'b*');
    const split = newSplit(first, second, 'v', ratio, counterIds());
    expect(split).toEqual({ kind: 'split', id: 'n1', orientation: 'v', ratio: expected, first, second });
    expect(split.first).toBe(first);
    expect(split.second).toBe(second);
  });

  it('clampRatio keeps the bounds themselves', () => {
    expect([9.99, 10, 90, 90.01].map(clampRatio)).toEqual([10, 10, 90, 90]);
  });
});

describe('lookups', () => {
  // A over B on the left, C right of that: document order is A, B, C.
  const tree = S('S1', 'h', S('S2', 'v', L('A', 'a*'), L('B', 'b*', 'b2')), L('C', 'c*'));

  it('list leaves and tabs in document order', () => {
    expect(allLeaves(tree).map((l) => l.id)).toEqual(['A', 'B', 'C']);
    expect(allTabIds(tree)).toEqual(['a', 'b', 'b2', 'c']);
  });

  it.each([
    { id: 'S1', found: 'S1' },
    { id: 'S2', found: 'S2' },
    { id: 'B', found: 'B' },
    { id: 'C', found: 'C' },
    { id: 'zz', found: null },
  ])('findPane $id', ({ id, found }) => {
    expect(findPane(tree, id)?.id ?? null).toBe(found);
  });

  it.each([
    { tab: 'a', leaf: 'A' },
    { tab: 'b2', leaf: 'B' },
    { tab: 'c', leaf: 'C' },
    { tab: 'zz', leaf: null },
  ])('findLeafContainingTab $tab', ({ tab, leaf }) => {
    expect(findLeafContainingTab(tree, tab)?.id ?? null).toBe(leaf);
  });

  it('search depth-first, first before second', () => {
    const twice = S('S', 'h', S('T', 'v', L('X', 'q'), L('Y', 'r*')), L('Z', 'q*'));
    expect(findLeafContainingTab(twice, 'q')?.id).toBe('X');
  });
});

describe('treeProblems', () => {
  it.each([
    { name: 'sound', tree: sample(), problems: [] as string[] },
    { name: 'tab twice', tree: S('S', 'h', L('A', 'a*'), L('B', 'a*')), problems: ['tab a appears twice'] },
    { name: 'pane id twice', tree: S('S', 'h', L('A', 'a*'), L('A', 'b*')), problems: ['pane A appears twice'] },
    { name: 'foreign active tab', tree: { ...L('A', 'a'), activeTabId: 'z' }, problems: ['leaf A has active tab z'] },
    { name: 'tabs without an active one', tree: L('A', 'a'), problems: ['leaf A has active tab null'] },
    { name: 'ratio out of bounds', tree: S('S', 'h', L('A'), L('B'), 95), problems: ['split S has ratio 95'] },
  ])('$name', ({ tree, problems }) => {
    expect(treeProblems(tree)).toEqual(problems);
  });
});

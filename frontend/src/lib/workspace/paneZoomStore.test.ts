import { describe, expect, it } from 'vitest';
import { removeTab } from './paneTree';
import { PaneZoomStore, zoomSides, zoomable } from './paneZoomStore.svelte';
import { L, S } from './treeFixtures';

// A left; on the right B above (C beside D).
const tree = S('S1', 'h', L('A', 'a*'), S('S2', 'v', L('B', 'b*'), S('S3', 'h', L('C', 'c*'), L('D', 'd*'))));

describe('zoomSides', () => {
  it.each([
    { leaf: 'A', sides: { S1: 'first' } },
    { leaf: 'B', sides: { S1: 'second', S2: 'first' } },
    { leaf: 'C', sides: { S1: 'second', S2: 'second', S3: 'first' } },
    { leaf: 'D', sides: { S1: 'second', S2: 'second', S3: 'second' } },
    { leaf: 'S2', sides: {} },
    { leaf: 'gone', sides: {} },
    { leaf: null, sides: {} },
  ])('zooming $leaf', ({ leaf, sides }) => {
    expect(Object.fromEntries(zoomSides(tree, leaf))).toEqual(sides);
  });
});

describe('zoomable', () => {
  it.each([
    { tree, leaf: 'A', ok: true },
    { tree, leaf: 'D', ok: true },
    { tree, leaf: 'S2', ok: false },
    { tree, leaf: 'S1', ok: false },
    { tree, leaf: 'gone', ok: false },
    { tree: L('R', 'r*'), leaf: 'R', ok: false },
  ])('$leaf: $ok', ({ tree: t, leaf, ok }) => {
    expect(zoomable(t, leaf)).toBe(ok);
  });
});

describe('PaneZoomStore', () => {
  it.each([
    { name: 'a press zooms', presses: ['C'], zoomed: 'C' },
    { name: 'a second press restores the split', presses: ['C', 'C'], zoomed: null },
    { name: 'another leaf replaces the zoom', presses: ['C', 'A'], zoomed: 'A' },
    { name: 'a split id is not a zoom', presses: ['S2'], zoomed: null },
  ])('$name', ({ presses, zoomed }) => {
    const store = new PaneZoomStore();
    for (const leaf of presses) store.toggle(1, leaf);
    expect(store.zoomedLeafId(1, tree)).toBe(zoomed);
  });

  it('keeps one zoom per host', () => {
    const store = new PaneZoomStore();
    store.toggle(1, 'C');
    store.toggle(2, 'X');
    expect(store.zoomedLeafId(1, tree)).toBe('C');
    expect(store.isZoomed(2, 'X', L('X', 'x*'))).toBe(true);
    store.clear(2);
    expect(store.zoomedLeafId(2, L('X', 'x*'))).toBeNull();
    expect(store.zoomedLeafId(1, tree)).toBe('C');
  });

  it('ignores a zoomed leaf that left the tree, so the layout shows in full', () => {
    const store = new PaneZoomStore();
    store.toggle(1, 'C');
    const closed = removeTab(tree, 'c');
    expect(store.zoomedLeafId(1, closed)).toBeNull();
    expect(zoomSides(closed, store.zoomedLeafId(1, closed)).size).toBe(0);
  });
});

import { describe, expect, it } from 'vitest';
import { HostTabsStore } from './hostTabsStore.svelte';
import {
  FILE_DRAG_TYPE,
  TAB_DRAG_TYPE,
  applyDrop,
  dropZoneAt,
  insertionIndex,
  isPaneDrag,
  parseFileDrag,
  readDrag,
  writeFileDrag,
  type DragData,
  type DragPayload,
  type DropTarget,
  type DropZone,
} from './tabDrop';
import { counterIds, shape, soundnessProblems } from './treeFixtures';

const box = { left: 100, top: 50, width: 200, height: 100 };

describe('dropZoneAt', () => {
  it.each<[string, number, number, DropZone]>([
    ['the middle', 200, 100, 'center'],
    ['just inside the centre on every side', 171, 86, 'center'],
    ['near the left edge', 110, 100, 'left'],
    ['near the right edge', 290, 100, 'right'],
    ['near the top edge', 200, 55, 'up'],
    ['near the bottom edge', 200, 145, 'down'],
    ['a corner at equal fractions (ties go to the horizontal axis)', 110, 55, 'left'],
    ['the bottom-right corner at equal fractions', 290, 145, 'right'],
    ['closer to the top than to the left', 120, 52, 'up'],
    ['exactly at the 0.35 line horizontally', 170, 100, 'left'],
    ['outside the box on the left', 90, 100, 'left'],
  ])('%s', (_, x, y, zone) => {
    expect(dropZoneAt(x, y, box)).toBe(zone);
  });

  it('a box without size takes every drop in its centre', () => {
    expect(dropZoneAt(0, 0, { left: 0, top: 0, width: 0, height: 0 })).toBe('center');
  });
});

describe('insertionIndex', () => {
  const tabs = [
    { left: 0, width: 100 },
    { left: 100, width: 60 },
    { left: 160, width: 100 },
  ];
  it.each<[number, number]>([
    [-5, 0],
    [49, 0],
    [50, 1],
    [129, 1],
    [130, 2],
    [209, 2],
    [210, 3],
    [999, 3],
  ])('pointer at %d goes before tab %d', (x, index) => {
    expect(insertionIndex(x, tabs)).toBe(index);
  });

  it('an empty strip takes a drop at 0', () => {
    expect(insertionIndex(40, [])).toBe(0);
  });
});

describe('payloads', () => {
  it.each<[string, string, ReturnType<typeof parseFileDrag>]>([
    ['a full payload', '{"sessionId":"s1","path":"/etc/hosts","editable":true}', { sessionId: 's1', path: '/etc/hosts', editable: true }],
    ['no editable flag means read-only', '{"sessionId":"s1","path":"/a"}', { sessionId: 's1', path: '/a', editable: false }],
    ['a truthy but not true flag', '{"sessionId":"s1","path":"/a","editable":"yes"}', { sessionId: 's1', path: '/a', editable: false }],
    ['no session', '{"path":"/a"}', null],
    ['an empty session', '{"sessionId":"","path":"/a"}', null],
    ['an empty path', '{"sessionId":"s1","path":""}', null],
    ['a numeric path', '{"sessionId":"s1","path":7}', null],
    ['not JSON', '/etc/hosts', null],
    ['JSON null', 'null', null],
  ])('%s', (_, text, expected) => {
    expect(parseFileDrag(text)).toEqual(expected);
  });

  function data(entries: Record<string, string>): DragData {
    const store = { ...entries };
    return {
      get types() {
        return Object.keys(store);
      },
      getData: (type) => store[type] ?? '',
      setData: (type, value) => {
        store[type] = value;
      },
      effectAllowed: 'none',
      dropEffect: 'none',
    };
  }

  it('reads a tab before a file, and nothing from desktop files', () => {
    expect(readDrag(data({ [TAB_DRAG_TYPE]: 't1', [FILE_DRAG_TYPE]: '{"sessionId":"s","path":"/a"}' }))).toEqual({ kind: 'tab', tabId: 't1' });
    expect(readDrag(data({ [FILE_DRAG_TYPE]: '{"sessionId":"s","path":"/a"}' }))).toEqual({
      kind: 'file',
      file: { sessionId: 's', path: '/a', editable: false },
    });
    expect(readDrag(data({ Files: '', 'text/uri-list': 'file:///c/x' }))).toBeNull();
    expect(isPaneDrag(['Files'])).toBe(false);
    expect(isPaneDrag([TAB_DRAG_TYPE])).toBe(true);
  });

  it('a file drag carries the path as text and no address list, as a copy', () => {
    const d = data({});
    writeFileDrag(d, { sessionId: 's', path: '/var/log/syslog', editable: false });
    expect([...d.types].sort()).toEqual([FILE_DRAG_TYPE, 'text/plain'].sort());
    expect(d.getData('text/plain')).toBe('/var/log/syslog');
    expect(d.effectAllowed).toBe('copy');
  });
});

describe('applyDrop on a workspace', () => {
  /** Host 1 split side by side: leaf L [a, b*] and leaf R [c*] under split S; later ids print as n… */
  function setup() {
    const store = new HostTabsStore({ newId: counterIds() });
    store.openWorkspace(1);
    const left = store.getWorkspace(1)!.rootPane.id;
    const a = store.openTab(1, { kind: 'shell', title: 'a' });
    const b = store.openTab(1, { kind: 'shell', title: 'b' });
    const c = store.openTab(1, { kind: 'shell', title: 'c' });
    const right = store.splitPane(1, left, 'h', { withTabId: c })!;
    const split = store.getWorkspace(1)!.rootPane.id;
    const names = new Map([
      [left, 'L'],
      [right, 'R'],
      [split, 'S'],
      [a, 'a'],
      [b, 'b'],
      [c, 'c'],
    ]);
    const ops = {
      openTab: store.openTab.bind(store),
      moveTab: store.moveTab.bind(store),
      splitAndMoveTab: store.splitAndMoveTab.bind(store),
      leafOfTab: store.leafOfTab.bind(store),
    };
    const drop = (payload: DragPayload, target: DropTarget) => applyDrop(ops, 1, payload, target);
    const tree = () => shape(store.getWorkspace(1)!.rootPane).replace(/n\d+/g, (id) => names.get(id) ?? id);
    return { store, a, b, c, left, right, drop, tree };
  }

  it('starts from the layout the cases assume', () => {
    const { tree } = setup();
    expect(tree()).toBe('S:h50(L[a,b*],R[c*])');
  });

  it.each<[string, (ids: { a: string; b: string; c: string; left: string; right: string }) => [DragPayload, DropTarget], string]>([
    ['a centre drop moves the tab into the pane', ({ a, right }) => [{ kind: 'tab', tabId: a }, { leafId: right, zone: 'center' }], 'S:h50(L[b*],R[c,a*])'],
    [
      'a left-edge drop splits the pane horizontally with the tab on the left, 50/50',
      ({ a, right }) => [{ kind: 'tab', tabId: a }, { leafId: right, zone: 'left' }],
      'S:h50(L[b*],n9:h50(n8[a*],R[c*]))',
    ],
    [
      'a bottom-edge drop splits vertically with the tab below',
      ({ a, right }) => [{ kind: 'tab', tabId: a }, { leafId: right, zone: 'down' }],
      'S:h50(L[b*],n9:v50(R[c*],n8[a*]))',
    ],
    [
      'a strip drop inserts at the index',
      ({ b, right }) => [{ kind: 'tab', tabId: b }, { leafId: right, index: 0 }],
      'S:h50(L[a*],R[b*,c])',
    ],
    ['a drop on the strip it came from changes nothing', ({ a, left }) => [{ kind: 'tab', tabId: a }, { leafId: left, index: 2 }], 'S:h50(L[a,b*],R[c*])'],
    [
      'the only tab of a pane moved to another pane removes the empty pane',
      ({ c, left }) => [{ kind: 'tab', tabId: c }, { leafId: left, zone: 'center' }],
      'L[a,b,c*]',
    ],
    [
      'the only tab of a pane dropped on its own edge stays',
      ({ c, right }) => [{ kind: 'tab', tabId: c }, { leafId: right, zone: 'right' }],
      'S:h50(L[a,b*],R[c*])',
    ],
    [
      'a tab of one pane dropped on an edge of its own pane splits it',
      ({ a, left }) => [{ kind: 'tab', tabId: a }, { leafId: left, zone: 'up' }],
      'S:h50(n9:v50(n8[a*],L[b*]),R[c*])',
    ],
    ['an unknown tab is not taken', ({ right }) => [{ kind: 'tab', tabId: 'ghost' }, { leafId: right, zone: 'center' }], 'S:h50(L[a,b*],R[c*])'],
  ])('%s', (_, make, expected) => {
    const s = setup();
    const [payload, target] = make(s);
    s.drop(payload, target);
    expect(s.tree()).toBe(expected);
    expect(soundnessProblems(s.store.getWorkspace(1)!.rootPane)).toEqual([]);
  });

  it('a dropped file opens as a file tab and is placed like a tab', () => {
    const s = setup();
    const id = s.drop({ kind: 'file', file: { sessionId: 'sess', path: '/srv/app/config.yml/', editable: true } }, { leafId: s.right, zone: 'down' });
    const tab = s.store.findTab(1, id!);
    expect(tab).toMatchObject({ kind: 'filePreview', title: 'config.yml', icon: 'file', state: { sessionId: 'sess', path: '/srv/app/config.yml/', editable: true } });
    const ws = s.store.getWorkspace(1)!;
    expect(ws.activeTabId).toBe(id);
    expect(s.store.leafOfTab(1, id!)?.tabIds).toEqual([id]);
    expect(s.tree().replace(id!, 'f')).toMatch(/^S:h50\(L\[a,b\*\],n\d+:v50\(R\[c\*\],n\d+\[f\*\]\)\)$/);
  });
});

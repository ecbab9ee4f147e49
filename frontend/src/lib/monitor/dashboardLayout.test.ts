import { describe, expect, it } from 'vitest';
import {
  decodeLayout,
  encodeLayout,
  inLayoutOrder,
  moveCard,
  nextSize,
  renumber,
  spans,
  withSize,
  type CardLayout,
  type CardSize,
} from './dashboardLayout';

const layoutOf = (entries: Array<[number, CardSize, number]>) => new Map<number, CardLayout>(entries.map(([id, size, order]) => [id, { size, order }]));
const orders = (layout: ReadonlyMap<number, CardLayout>) => [...layout].sort((a, b) => a[0] - b[0]).map(([id, c]) => [id, c.order]);

describe('card sizes', () => {
  it('cycling four times returns to 1x1 by way of wide, large and tall', () => {
    const seen: CardSize[] = [];
    let size: CardSize = '1x1';
    for (let i = 0; i < 4; i++) seen.push((size = nextSize(size)));
    expect(seen).toEqual(['2x1', '2x2', '1x2', '1x1']);
  });

  it.each<[CardSize, number, number]>([
    ['1x1', 1, 1],
    ['2x1', 2, 1],
    ['1x2', 1, 2],
    ['2x2', 2, 2],
  ])('%s spans %d columns and %d rows', (size, columns, rows) => expect(spans(size)).toEqual({ columns, rows }));

  it('a new size keeps the order; a card without one goes last', () => {
    expect(withSize(layoutOf([[1, '1x1', 3]]), 1, '2x2').get(1)).toEqual({ size: '2x2', order: 3 });
    expect(withSize(new Map(), 5, '2x1').get(5)).toEqual({ size: '2x1', order: 9999 });
  });
});

describe('card order', () => {
  it('sorts by stored order, unknown hosts last in their given order', () => {
    expect(inLayoutOrder([1, 2, 3, 4], layoutOf([[3, '1x1', 0], [1, '1x1', 1]]))).toEqual([3, 1, 2, 4]);
  });

  it('renumbering gives 0, 1, 2 … and keeps sizes', () => {
    const next = renumber(layoutOf([[3, '2x1', 5], [1, '1x1', 9]]), [3, 1, 2]);
    expect([...next].sort((a, b) => a[0] - b[0])).toEqual([
      [1, { size: '1x1', order: 1 }],
      [2, { size: '1x1', order: 2 }],
      [3, { size: '2x1', order: 0 }],
    ]);
  });

  it.each<[string, number, -1 | 1, number[][] | null]>([
    ['the middle card left', 2, -1, [[1, 1], [2, 0], [3, 2]]],
    ['the middle card right', 2, 1, [[1, 0], [2, 2], [3, 1]]],
    ['the first card left', 1, -1, null],
    ['the last card right', 3, 1, null],
    ['a card not shown', 9, 1, null],
  ])('moving %s', (_, id, direction, expected) => {
    const moved = moveCard(layoutOf([[1, '1x1', 0], [2, '1x1', 1], [3, '1x1', 2]]), [1, 2, 3], id, direction);
    expect(moved ? orders(moved) : null).toEqual(expected);
  });
});

describe('stored form', () => {
  it('reads back what it wrote', () => {
    const layout = layoutOf([[12, '2x2', 1], [3, '1x2', 0]]);
    expect(decodeLayout(encodeLayout(layout))).toEqual(layout);
  });

  it.each<[string, string | null, Array<[number, CardLayout]>]>([
    ['nothing', null, []],
    ['broken text', '{nope', []],
    ['a list', '[1,2]', []],
    ['bad entries', '{"x":{"size":"2x1","order":0},"4":{"size":"9x9","order":"a"},"5":null}', [[4, { size: '1x1', order: 9999 }]]],
  ])('%s reads as what it can', (_, text, entries) => expect([...decodeLayout(text)]).toEqual(entries));
});

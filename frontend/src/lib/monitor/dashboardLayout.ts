// The dashboard's card layout: per host a card size and a place in the
// order. Plain functions over a layout value; the store saves the result.

export const CARD_SIZES = ['1x1', '2x1', '2x2', '1x2'] as const;
export type CardSize = (typeof CARD_SIZES)[number];

export interface CardLayout {
  size: CardSize;
  order: number;
}

/** Host id → its card's layout. */
export type Layout = ReadonlyMap<number, CardLayout>;

/** Where a card without a stored order goes: after every stored one. */
export const MISSING_ORDER = 9999;

export const SIZE_LABELS: Readonly<Record<CardSize, string>> = {
  '1x1': '1×1',
  '2x1': '2×1 wide',
  '1x2': '1×2 tall',
  '2x2': '2×2 large',
};

export const isCardSize = (v: unknown): v is CardSize => CARD_SIZES.includes(v as CardSize);

/** The size after a click on the size button: 1x1 → 2x1 → 2x2 → 1x2 → 1x1. */
export function nextSize(size: CardSize): CardSize {
  return CARD_SIZES[(CARD_SIZES.indexOf(size) + 1) % CARD_SIZES.length] ?? '1x1';
}

/** The grid columns and rows a card spans. */
export function spans(size: CardSize): { columns: number; rows: number } {
  const [columns, rows] = size.split('x').map(Number);
  return { columns: columns ?? 1, rows: rows ?? 1 };
}

export function sizeOf(layout: Layout, hostId: number): CardSize {
  return layout.get(hostId)?.size ?? '1x1';
}

/** The ids in layout order; equal orders keep the given order. */
export function inLayoutOrder(ids: readonly number[], layout: Layout): number[] {
  const orderOf = (id: number) => layout.get(id)?.order ?? MISSING_ORDER;
  return ids
    .map((id, index) => ({ id, index }))
    .sort((a, b) => orderOf(a.id) - orderOf(b.id) || a.index - b.index)
    .map((e) => e.id);
}

/** Orders 0, 1, 2 … for the ids as given; sizes are kept, other hosts untouched. */
export function renumber(layout: Layout, ordered: readonly number[]): Map<number, CardLayout> {
  const next = new Map(layout);
  ordered.forEach((id, order) => next.set(id, { size: sizeOf(layout, id), order }));
  return next;
}

/**
 * Swaps a card with its neighbour in the visible order and renumbers the
 * visible cards; null when the card cannot move that way.
 */
export function moveCard(layout: Layout, visible: readonly number[], hostId: number, direction: -1 | 1): Map<number, CardLayout> | null {
  const from = visible.indexOf(hostId);
  const to = from + direction;
  if (from < 0 || to < 0 || to >= visible.length) return null;
  const ordered = [...visible];
  ordered[from] = visible[to] as number;
  ordered[to] = hostId;
  return renumber(layout, ordered);
}

export function withSize(layout: Layout, hostId: number, size: CardSize): Map<number, CardLayout> {
  const next = new Map(layout);
  next.set(hostId, { size, order: layout.get(hostId)?.order ?? MISSING_ORDER });
  return next;
}

/** The stored text: an object keyed by host id. */
export function encodeLayout(layout: Layout): string {
  const out: Record<string, CardLayout> = {};
  for (const [id, card] of [...layout].sort((a, b) => a[0] - b[0])) out[String(id)] = { size: card.size, order: card.order };
  return JSON.stringify(out);
}

/** A stored text back to a layout; anything unreadable counts as empty, bad entries are skipped. */
export function decodeLayout(text: string | null | undefined): Map<number, CardLayout> {
  const out = new Map<number, CardLayout>();
  if (!text) return out;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return out;
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return out;
  for (const [key, value] of Object.entries(parsed as Record<string, unknown>)) {
    const id = Number(key);
    if (!Number.isInteger(id) || value === null || typeof value !== 'object') continue;
    const { size, order } = value as Record<string, unknown>;
    out.set(id, {
      size: isCardSize(size) ? size : '1x1',
      order: typeof order === 'number' && Number.isFinite(order) ? order : MISSING_ORDER,
    });
  }
  return out;
}

export function sameLayout(a: Layout, b: Layout): boolean {
  return encodeLayout(a) === encodeLayout(b);
}

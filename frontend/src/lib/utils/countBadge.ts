/** The text of a count badge: nothing for none, "99+" above 99. */
export function countBadge(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return '';
  return n > 99 ? '99+' : String(Math.trunc(n));
}

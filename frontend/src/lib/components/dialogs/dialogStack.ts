// Open dialogs, innermost last: only the innermost one answers Escape.

const open: symbol[] = [];

export function pushDialog(): symbol {
  const id = Symbol('dialog');
  open.push(id);
  return id;
}

export function popDialog(id: symbol): void {
  const i = open.lastIndexOf(id);
  if (i >= 0) open.splice(i, 1);
}

export function isTopDialog(id: symbol): boolean {
  return open[open.length - 1] === id;
}

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The controls of a container that take keyboard focus, in order. */
export function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.hasAttribute('inert') && el.tabIndex >= 0);
}

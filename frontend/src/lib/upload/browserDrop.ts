// Files dragged onto the page in browser mode (the desktop shell reports its
// drops as "files:dropped" instead). The target is the innermost element
// marked with data-drop-kind; while files hover one it carries the class
// the desktop shell gives it too.

import { itemsOf, type DroppedItem } from './droppedEntries';
import { dropTargetOf } from './fileDrop';

export const ACTIVE_CLASS = 'file-drop-target-active';

/** An element's attributes by name. */
export function attributesOf(el: Element): Record<string, string> {
  const out: Record<string, string> = {};
  for (const a of [...el.attributes]) out[a.name] = a.value;
  return out;
}

function carriesFiles(event: DragEvent): boolean {
  const types = event.dataTransfer?.types;
  return !!types && [...types].includes('Files');
}

/** The marked element under the event, when its attributes make a usable target. */
function targetOf(event: Event): Element | null {
  const el = event.target instanceof Element ? event.target.closest('[data-drop-kind]') : null;
  return el && dropTargetOf(attributesOf(el)) ? el : null;
}

/**
 * Listens for file drags on the document. A file drag is never left to the
 * browser, which would otherwise open the file in place of the page; only a
 * drop on a target is handed on, with the target's attributes and the
 * dropped items (taken while the event lasts).
 */
export function listenForFileDrops(
  doc: Document,
  ondrop: (attributes: Record<string, string>, items: DroppedItem[]) => void,
): () => void {
  let active: Element | null = null;
  const mark = (el: Element | null) => {
    if (active === el) return;
    active?.classList.remove(ACTIVE_CLASS);
    active = el;
    active?.classList.add(ACTIVE_CLASS);
  };

  const over = (event: DragEvent) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    const el = targetOf(event);
    if (event.dataTransfer) event.dataTransfer.dropEffect = el ? 'copy' : 'none';
    mark(el);
  };
  const leave = (event: DragEvent) => {
    // Leaving the window: nothing is hovered any more.
    if (carriesFiles(event) && !event.relatedTarget) mark(null);
  };
  const drop = (event: DragEvent) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    mark(null);
    const el = targetOf(event);
    if (el) ondrop(attributesOf(el), itemsOf(event.dataTransfer));
  };
  const end = () => mark(null);

  const listeners: Array<[string, (event: DragEvent) => void]> = [
    ['dragenter', over],
    ['dragover', over],
    ['dragleave', leave],
    ['drop', drop],
    ['dragend', end],
  ];
  // Capture: an inner handler that stops the event must not let the browser open the file.
  for (const [type, fn] of listeners) doc.addEventListener(type, fn as EventListener, true);
  return () => {
    for (const [type, fn] of listeners) doc.removeEventListener(type, fn as EventListener, true);
    mark(null);
  };
}

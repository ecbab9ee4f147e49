// The page's last line of defence: an error nobody caught, or a rejected
// promise nobody handled, is logged and shown in a small red box at the
// bottom right until clicked or for 8 seconds. It is plain DOM so that it
// still works when the views themselves are broken.

export const SAFETY_NET_ID = '__veyra_err_toast';
export const SAFETY_NET_MS = 8000;

/** Browsers report this when a resize observer's callback resizes again; harmless. */
const IGNORED = 'ResizeObserver loop';

function messageOf(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (value !== null && typeof value === 'object' && typeof (value as { message?: unknown }).message === 'string') {
    return (value as { message: string }).message;
  }
  return String(value);
}

export interface SafetyNetOptions {
  /** Tooltip of the box. */
  tooltip?: () => string;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (handle: unknown) => void;
}

/** Installs the handlers on a window; returns their removal. */
export function installSafetyNet(win: Window = window, options: SafetyNetOptions = {}): () => void {
  const doc = win.document;
  const later = options.setTimeout ?? ((fn, ms) => win.setTimeout(fn, ms));
  const cancel = options.clearTimeout ?? ((h) => win.clearTimeout(h as number));
  let timer: unknown = null;

  const remove = () => {
    if (timer !== null) cancel(timer);
    timer = null;
    doc.getElementById(SAFETY_NET_ID)?.remove();
  };

  const show = (text: string) => {
    remove();
    const box = doc.createElement('div');
    box.id = SAFETY_NET_ID;
    box.setAttribute('role', 'alert');
    box.textContent = text;
    box.title = options.tooltip?.() ?? 'Click to dismiss';
    Object.assign(box.style, {
      position: 'fixed',
      right: '16px',
      bottom: '16px',
      maxWidth: '420px',
      padding: '8px 12px',
      background: '#c0392b',
      color: '#fff',
      font: '12px monospace',
      borderRadius: '6px',
      boxShadow: '0 4px 16px rgba(0, 0, 0, 0.35)',
      whiteSpace: 'pre-wrap',
      overflowWrap: 'anywhere',
      cursor: 'pointer',
      zIndex: '2147483647',
    });
    box.addEventListener('click', remove);
    (doc.body ?? doc.documentElement).appendChild(box);
    timer = later(remove, SAFETY_NET_MS);
  };

  const onError = (event: ErrorEvent) => {
    const message = event.error !== undefined && event.error !== null ? messageOf(event.error) : event.message;
    if (message.includes(IGNORED)) return;
    console.error('uncaught error', event.error ?? message);
    show(`Error: ${message}`);
  };

  const onRejection = (event: PromiseRejectionEvent) => {
    const message = messageOf(event.reason);
    console.error('unhandled rejection', event.reason);
    show(`Unhandled: ${message}`);
  };

  win.addEventListener('error', onError);
  win.addEventListener('unhandledrejection', onRejection);
  return () => {
    win.removeEventListener('error', onError);
    win.removeEventListener('unhandledrejection', onRejection);
    remove();
  };
}

/**
 * Keeps the web view's own context menu (reload, inspect …) away: a
 * right-click that no view has handled does nothing.
 */
export function suppressContextMenu(doc: Document = document): () => void {
  const onMenu = (event: MouseEvent) => {
    if (!event.defaultPrevented) event.preventDefault();
  };
  doc.addEventListener('contextmenu', onMenu);
  return () => doc.removeEventListener('contextmenu', onMenu);
}

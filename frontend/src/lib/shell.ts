// Where the page runs: inside korvane's native windows ("desktop"), or as
// ordinary browser tabs talking to `korvane --browser`.

export const PRODUCT_NAME = 'Veyra Terminal';

export function isDesktop(): boolean {
  return typeof window !== 'undefined' && window.__KORVANE__?.mode === 'desktop';
}

/** This window's name: the native window's in desktop mode, the browsing context's otherwise. */
export function currentWindowName(): string {
  if (typeof window === 'undefined') return '';
  return (isDesktop() ? window.__KORVANE__?.window : window.name) ?? '';
}

/** Whether the page was opened with a query flag ("?nosplash=1"). */
export function queryFlag(name: string, search: string = typeof location === 'undefined' ? '' : location.search): boolean {
  return new URLSearchParams(search).get(name) === '1';
}

// Set by the desktop shell before the page loads; absent in browser mode.
interface KorvaneShellInfo {
  /** WebSocket address of the bridge. */
  bridge?: string;
}

interface Window {
  __KORVANE__?: KorvaneShellInfo;
}

// Set by the desktop shell before the page loads; absent in browser mode.
interface KorvaneShellInfo {
  /** WebSocket address of the bridge. */
  bridge?: string;
  /** The bridge secret; the client sends it as its first message. */
  secret?: string;
  /** "desktop" inside the native windows. */
  mode?: 'desktop';
  /** The native window's name ("main", "settings", "host-settings-3", …). */
  window?: string;
}

interface Window {
  __KORVANE__?: KorvaneShellInfo;
}

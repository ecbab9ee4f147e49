// The scheme collection ships without types: a UMD bundle exporting one
// object per scheme (and all of them again as the default export).
declare module 'xterm-theme' {
  interface XtermThemeColours {
    foreground?: string;
    background?: string;
    cursor?: string;
    cursorAccent?: string;
    selection?: string;
    selectionBackground?: string;
    black?: string;
    red?: string;
    green?: string;
    yellow?: string;
    blue?: string;
    magenta?: string;
    cyan?: string;
    white?: string;
    brightBlack?: string;
    brightRed?: string;
    brightGreen?: string;
    brightYellow?: string;
    brightBlue?: string;
    brightMagenta?: string;
    brightCyan?: string;
    brightWhite?: string;
  }
  const schemes: Record<string, XtermThemeColours | undefined>;
  export default schemes;
}

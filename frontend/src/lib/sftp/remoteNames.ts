// How remote names are shown. The backend carries bytes of a name that are
// not UTF-8 as the private code points U+10FF80..U+10FFFF (one per byte), so
// the name round-trips unchanged through every call; on screen each such
// byte is the replacement character.

const RAW_BYTE = /[\u{10FF80}-\u{10FFFF}]/gu;

/** The name (or path) as shown: raw bytes become U+FFFD. Calls keep using the real name. */
export function displayName(name: string): string {
  return name.replace(RAW_BYTE, '\uFFFD');
}

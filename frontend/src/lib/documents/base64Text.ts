// Text and bytes as the viewers pass them around: base64 of UTF-8 bytes,
// and whether bytes are valid UTF-8. Pure.

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) binary += String.fromCharCode(...bytes.subarray(i, i + step));
  return btoa(binary);
}

export function base64ToBytes(b64: string): Uint8Array {
  const binary = atob(b64.replace(/\s+/g, ''));
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

export function textToBase64(text: string): string {
  return bytesToBase64(new TextEncoder().encode(text));
}

/** Base64 bytes read as UTF-8 (invalid sequences become U+FFFD). */
export function base64ToText(b64: string): string {
  return new TextDecoder().decode(base64ToBytes(b64));
}

export function isValidUtf8(bytes: Uint8Array): boolean {
  try {
    new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    return true;
  } catch {
    return false;
  }
}

/** The bytes of read content: base64 decoded, text encoded as UTF-8. */
export function contentBytes(content: { content: string; encoding: string }): Uint8Array {
  return content.encoding === 'base64' ? base64ToBytes(content.content) : new TextEncoder().encode(content.content);
}

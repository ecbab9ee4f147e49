// The global size limits of the file viewers: how a stored value reads and
// what a typed one stores.

export interface SftpLimit {
  key: string;
  /** Used when nothing usable is stored. */
  fallback: number;
  max: number;
}

export const TEXT_LIMIT: SftpLimit = { key: 'sftp_max_text_kb', fallback: 512, max: 32768 };
export const IMAGE_LIMIT: SftpLimit = { key: 'sftp_max_image_mb', fallback: 20, max: 32 };

/** Typing stops for this long before the limits are saved. */
export const SAVE_DELAY_MS = 400;
/** How long "Saved ✓" stays. */
export const SAVED_NOTE_MS = 1500;

/** A stored limit: a positive integer up to the maximum, a larger one cut to it, anything else the fallback. */
export function readLimit(stored: string | null | undefined, limit: SftpLimit): number {
  const text = (stored ?? '').trim();
  if (!/^\d+$/.test(text)) return limit.fallback;
  const n = Number(text);
  if (!Number.isSafeInteger(n) || n <= 0) return limit.fallback;
  return Math.min(n, limit.max);
}

/**
 * What a typed limit stores: its whole part, at most the maximum; "" for an
 * empty field; null (nothing stored) for text that is no number. Zero and
 * negative values are stored as typed and read back as the fallback.
 */
export function limitToStore(typed: string, limit: SftpLimit): string | null {
  const text = typed.trim();
  if (text === '') return '';
  const n = Number(text);
  if (!Number.isFinite(n)) return null;
  return String(Math.min(Math.trunc(n), limit.max));
}

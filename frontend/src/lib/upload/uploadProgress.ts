// What the progress panel shows for a running upload. Pure.

import type { UploadEntry, UploadProgress } from '../bridge/models';

/** "sftp:upload:progress", also produced page-side by the browser's upload. */
export type UploadProgressEvent = UploadProgress;

function count(x: unknown): number {
  return typeof x === 'number' && Number.isFinite(x) && x > 0 ? x : 0;
}

/** The event's fields, or null when it is no progress report. */
export function readProgress(data: unknown): UploadProgressEvent | null {
  if (typeof data !== 'object' || data === null) return null;
  const d = data as Record<string, unknown>;
  if (typeof d.done !== 'number' || typeof d.total !== 'number') return null;
  return {
    done: count(d.done),
    total: count(d.total),
    bytes: count(d.bytes),
    totalBytes: count(d.totalBytes),
    current: typeof d.current === 'string' ? d.current : '',
  };
}

/** The panel as a run starts: nothing sent yet, the first file current. */
export function initialProgress(files: readonly UploadEntry[]): UploadProgressEvent {
  return {
    done: 0,
    total: files.length,
    bytes: 0,
    totalBytes: files.reduce((sum, f) => sum + count(f.size), 0),
    current: files[0]?.localPath ?? '',
  };
}

/**
 * Whole percent: bytes sent over the total when there are bytes to send,
 * else files done over files, else 0; never outside 0–100.
 */
export function progressPercent(p: UploadProgressEvent): number {
  let ratio = 0;
  if (p.totalBytes > 0) ratio = p.bytes / p.totalBytes;
  else if (p.total > 0) ratio = p.done / p.total;
  const percent = Math.round(ratio * 100);
  return Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 0;
}

/** The "File n of total" number; null when only one file is sent. */
export function fileNumber(p: UploadProgressEvent): number | null {
  if (p.total <= 1) return null;
  return Math.min(p.done + 1, p.total);
}

const KIB = 1024;

/**
 * A size in bytes below 1 KiB, then KB and MB with one decimal (1024-based);
 * with `gb`, GB with two decimals from 1 GiB up.
 */
export function formatSize(bytes: number, options: { gb?: boolean } = {}): string {
  const n = count(bytes);
  if (n < KIB) return `${Math.floor(n)} B`;
  if (n < KIB ** 2) return `${(n / KIB).toFixed(1)} KB`;
  if (!options.gb || n < KIB ** 3) return `${(n / KIB ** 2).toFixed(1)} MB`;
  return `${(n / KIB ** 3).toFixed(2)} GB`;
}

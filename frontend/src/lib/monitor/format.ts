// How monitor figures are written: sizes in binary units with one decimal,
// rates per second, percentages, and network interface labels.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

/**
 * "0 B" for zero or less (and for anything that is not a number); otherwise
 * the largest unit not above the value, one decimal: 1536 → "1.5 KB",
 * 0.5 → "0.5 B", 2048 GB → "2.0 TB".
 */
export function formatBytes(bytes: number): string {
  if (!(bytes > 0) || !Number.isFinite(bytes)) return '0 B';
  let unit = 0;
  while (unit < UNITS.length - 1 && bytes >= 1024 ** (unit + 1)) unit++;
  return `${(bytes / 1024 ** unit).toFixed(1)} ${UNITS[unit]}`;
}

export function formatRate(bytesPerSecond: number): string {
  return `${formatBytes(bytesPerSecond)}/s`;
}

export function formatPercent(value: number): string {
  return `${(Number.isFinite(value) ? value : 0).toFixed(1)}%`;
}

/** The interface's name and its type in parentheses; a type of "unknown" (or none) is left out. */
export function interfaceLabel(net: { interface: string; type: string }): string {
  return net.type && net.type !== 'unknown' ? `${net.interface} (${net.type})` : net.interface;
}

/** A disk is named by its mount point, else its device. */
export function diskLabel(disk: { mount: string; device: string }): string {
  return disk.mount || disk.device;
}

/** "used / total" of a byte pair. */
export function usedOfTotal(used: number, total: number): string {
  return `${formatBytes(used)} / ${formatBytes(total)}`;
}

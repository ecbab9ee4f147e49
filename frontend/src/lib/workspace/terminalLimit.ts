// How many terminal tabs a host's workspace may hold, and why "+" is off.

/** Used when neither the host nor the global setting names a limit. */
export const BUILT_IN_MAX_TERMINALS = 8;

/**
 * A configured limit as a whole number, or null when it is not set. Zero,
 * negative, non-numeric and empty values are "not set"; a fraction is rounded
 * down first, so a value below 1 is not set either (a limit of 0 would forbid
 * every terminal, which no setting means).
 */
export function configuredLimit(value: number | string | null | undefined): number | null {
  if (value === null || value === undefined) return null;
  const n = typeof value === 'number' ? value : value.trim() === '' ? NaN : Number(value);
  if (!Number.isFinite(n)) return null;
  const whole = Math.floor(n);
  return whole > 0 ? whole : null;
}

/**
 * The terminal limit of a host: its own `maxTerminals` when set, else the
 * global "max_terminals_default" setting when set, else BUILT_IN_MAX_TERMINALS.
 */
export function terminalLimit(
  hostMaxTerminals: number | null | undefined,
  defaultSetting: number | string | null | undefined,
): number {
  return configuredLimit(hostMaxTerminals) ?? configuredLimit(defaultSetting) ?? BUILT_IN_MAX_TERMINALS;
}

/** Why no further shell may be opened, as a message key with its values. */
export type ShellBlock =
  | { key: 'workspace.connectFirst' }
  | { key: 'workspace.terminalLimitReached'; values: { max: number } };

/**
 * Null when a new shell may be added: the host has a connection and fewer
 * shells than its limit. A missing connection is reported before the limit.
 */
export function shellBlock(shellCount: number, limit: number, hasConnection: boolean): ShellBlock | null {
  if (!hasConnection) return { key: 'workspace.connectFirst' };
  if (shellCount >= limit) return { key: 'workspace.terminalLimitReached', values: { max: limit } };
  return null;
}

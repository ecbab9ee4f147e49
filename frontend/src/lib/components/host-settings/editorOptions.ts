// Rules of the connection editor's pickers and number fields, kept apart
// from the view: the tag colours, which keys can be picked, when the agent
// choice is greyed out, and how limit fields are kept in range.

import type { AgentStatus, Host, SSHKey } from '../../bridge/models';

/** The tag colours offered as swatches; any other colour comes from the custom picker. */
export const TAG_COLORS: readonly string[] = [
  '#f85149',
  '#f78166',
  '#ff9a00',
  '#d29922',
  '#3fb950',
  '#39c5cf',
  '#58a6ff',
  '#bc8cff',
  '#ff7bda',
];

/** The editor's tabs, in order; "system" only for a saved host. */
export type EditorTab = 'connection' | 'features' | 'appearance' | 'limits' | 'system';

export function editorTabs(saved: boolean): EditorTab[] {
  const tabs: EditorTab[] = ['connection', 'features', 'appearance', 'limits'];
  if (saved) tabs.push('system');
  return tabs;
}

/**
 * The keys the key picker offers: the registered ones, then the keys found on
 * this machine whose private key is not registered already. A list whose call
 * failed is passed as null and counts as empty.
 */
export function selectableKeys(registered: readonly SSHKey[] | null, found: readonly SSHKey[] | null): SSHKey[] {
  const out = [...(registered ?? [])];
  const known = new Set(out.map((k) => k.privatePath));
  for (const key of found ?? []) {
    if (known.has(key.privatePath)) continue;
    known.add(key.privatePath);
    out.push(key);
  }
  return out;
}

export const AGENT_REASONS = ['unsupported', 'no_socket', 'unreachable', 'no_keys'] as const;
export type AgentReason = (typeof AGENT_REASONS)[number];

/**
 * Why the agent choice is greyed out, or null while it stays available: only
 * an answer that definitely reports no usable agent blocks it; an unknown
 * answer (no probe yet, a failed probe) never does.
 */
export function agentBlockReason(status: AgentStatus | null | undefined): AgentReason | null {
  if (!status || status.available) return null;
  return (AGENT_REASONS as readonly string[]).includes(status.reason) ? (status.reason as AgentReason) : 'unreachable';
}

/** Whether the saved host holds a stored password or passphrase. */
export function hasStoredSecret(host: Pick<Host, 'passwordHash'> | null | undefined): boolean {
  return (host?.passwordHash ?? '') !== '';
}

/** A number field's bounds; `step` rounds the value when the field is left. */
export interface NumberRange {
  min: number;
  max: number;
  step?: number;
}

export const PORT_RANGE: NumberRange = { min: 1, max: 65535 };
export type LimitField = 'sftpMaxTextKB' | 'sftpMaxImageMB' | 'maxTerminals' | 'scrollback';

export const LIMIT_RANGES: Readonly<Record<LimitField, NumberRange>> = {
  sftpMaxTextKB: { min: 0, max: 32768 },
  sftpMaxImageMB: { min: 0, max: 32 },
  maxTerminals: { min: 0, max: 20 },
  scrollback: { min: 0, max: 100000, step: 500 },
};

/** The text a number field shows: empty for a value that is not a number. */
export function numberText(value: number): string {
  return Number.isFinite(value) ? String(value) : '';
}

/**
 * What a number field hands over: its text, or (bound to an input of type
 * "number") a number, or null when the field holds no number.
 */
export type FieldValue = string | number | null | undefined;

const fieldText = (value: FieldValue): string => (value === null || value === undefined ? '' : String(value)).trim();

/** A typed port: a number, or NaN when the field holds none (validation reports it). */
export function portFromText(value: FieldValue): number {
  const text = fieldText(value);
  return text === '' ? Number.NaN : Number(text);
}

/** A typed limit kept inside its range while typing: empty or below is the minimum, above the maximum. */
export function limitFromText(value: FieldValue, range: NumberRange): number {
  const text = fieldText(value);
  const n = Math.trunc(Number(text));
  if (text === '' || !Number.isFinite(n) || n < range.min) return range.min;
  return Math.min(n, range.max);
}

/** A limit rounded to its step, once the field is left. */
export function snapToStep(value: number, range: NumberRange): number {
  if (!range.step) return value;
  const snapped = Math.round(value / range.step) * range.step;
  return Math.min(Math.max(snapped, range.min), range.max);
}

/** The name field's placeholder: what an unnamed host will be called. */
export function namePlaceholder(username: string, hostName: string): string {
  return `${username.trim() || 'user'}@${hostName.trim() || 'hostname'}`;
}

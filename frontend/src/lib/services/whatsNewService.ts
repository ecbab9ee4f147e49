// Whether to announce an update: the last version the user has seen is kept
// in a setting; a start on a newer version announces it once.

export const WHATS_NEW_SETTING = 'whats_new_last_seen_version';

const VERSION = /^v?(\d+)\.(\d+)\.(\d+)/;

/** major.minor.patch at the start of a version text (an optional leading "v"), or null. */
export function parseVersion(text: string): [number, number, number] | null {
  const m = VERSION.exec(text.trim());
  if (!m) return null;
  return [Number(m[1]), Number(m[2]), Number(m[3])];
}

/** Whether `running` is a newer version than `seen`; false when either is unreadable. */
export function isNewerVersion(running: string, seen: string): boolean {
  const a = parseVersion(running);
  const b = parseVersion(seen);
  if (!a || !b) return false;
  for (let i = 0; i < 3; i++) {
    const x = a[i] as number;
    const y = b[i] as number;
    if (x !== y) return x > y;
  }
  return false;
}

export interface WhatsNewDecision {
  /** Show the notice. */
  announce: boolean;
  /** Store the running version as seen. */
  store: boolean;
}

/** What to do given the stored last-seen version and the running one. */
export function whatsNewDecision(stored: string, running: string): WhatsNewDecision {
  if (running === '') return { announce: false, store: false };
  return {
    announce: stored !== '' && isNewerVersion(running, stored),
    store: stored !== running,
  };
}

export interface SettingsAccess {
  get(key: string): Promise<string>;
  set(key: string, value: string): Promise<void>;
}

/**
 * Runs the check for the running version: reads the last-seen version,
 * stores the running one when it differs (failure ignored) and answers
 * whether to show the notice. A failed read does nothing.
 */
export async function checkWhatsNew(running: string, settings: SettingsAccess): Promise<boolean> {
  if (running === '') return false;
  let stored: string;
  try {
    stored = await settings.get(WHATS_NEW_SETTING);
  } catch {
    return false;
  }
  const decision = whatsNewDecision(stored, running);
  if (decision.store) {
    try {
      await settings.set(WHATS_NEW_SETTING, running);
    } catch {
      // Shown again next time; nothing else to do.
    }
  }
  return decision.announce;
}

// Moving the application key between the user's files and the program.
// In the desktop windows the backend shows the native open and save dialogs;
// a browser page picks the file itself and sends its text, and saves the
// two halves as downloads from its own origin.

import { App } from '../bridge/generated';
import type { AppKeyStatus } from '../bridge/models';
import { isDesktop } from '../shell';

/** The two downloads of a browser-mode export: the private key, then its public line. */
export const APP_KEY_DOWNLOADS: ReadonlyArray<{ url: string; name: string }> = [
  { url: '/app-key/korvane-ed25519', name: 'korvane-ed25519' },
  { url: '/app-key/korvane-ed25519.pub', name: 'korvane-ed25519.pub' },
];

/** A key file the user picked: its path (desktop) or its text (browser). */
export type KeySource = { path: string } | { text: string };

export interface AppKeyFileDeps {
  desktop: boolean;
  /** The native open dialog; "" when cancelled. */
  pickPath(): Promise<string>;
  /** The page's own file picker; null when cancelled. */
  pickText(): Promise<string | null>;
  importPath(path: string): Promise<AppKeyStatus>;
  importText(text: string): Promise<AppKeyStatus>;
  /** The native save dialog, writing both halves. */
  saveNative(): Promise<void>;
  download(url: string, name: string): void;
}

/** Lets the user choose a private key file; null when nothing was chosen. */
export async function pickKeySource(deps: AppKeyFileDeps = pageKeyFiles()): Promise<KeySource | null> {
  if (deps.desktop) {
    const path = await deps.pickPath();
    return path ? { path } : null;
  }
  const text = await deps.pickText();
  return text === null ? null : { text };
}

/** Makes the chosen file the application key. */
export function importKeySource(source: KeySource, deps: AppKeyFileDeps = pageKeyFiles()): Promise<AppKeyStatus> {
  return 'path' in source ? deps.importPath(source.path) : deps.importText(source.text);
}

/** Saves both halves of the key where the user says (desktop) or as two downloads (browser). */
export async function exportAppKey(deps: AppKeyFileDeps = pageKeyFiles()): Promise<void> {
  if (deps.desktop) {
    await deps.saveNative();
    return;
  }
  for (const { url, name } of APP_KEY_DOWNLOADS) deps.download(url, name);
}

/** Reads the text of a file the user picks in the page; null when the picker is closed without one. */
export function pickFileText(): Promise<string | null> {
  return new Promise((resolve, reject) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.addEventListener(
      'change',
      () => {
        const file = input.files?.[0];
        if (!file) {
          resolve(null);
          return;
        }
        try {
          file.text().then(resolve, reject);
        } catch (e) {
          reject(e);
        }
      },
      { once: true },
    );
    input.addEventListener('cancel', () => resolve(null), { once: true });
    input.click();
  });
}

/** Starts a download of a same-origin address under a file name. */
export function downloadFile(url: string, name: string): void {
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.style.display = 'none';
  document.body.append(a);
  a.click();
  a.remove();
}

/** The ways this page has. */
export function pageKeyFiles(): AppKeyFileDeps {
  return {
    desktop: isDesktop(),
    pickPath: () => App.PickImportKeyFile(),
    pickText: pickFileText,
    importPath: (path) => App.ImportAppKey(path),
    importText: (text) => App.ImportAppKeyData(text),
    saveNative: () => App.SaveAppKeyToFile(),
    download: downloadFile,
  };
}

/**
 * The key type for people: the algorithm word of the public key line
 * ("ssh-ed25519 AAAA… korvane") in its usual name, else the word itself.
 */
export function keyTypeName(publicKeyLine: string): string {
  const word = publicKeyLine.trim().split(/\s+/)[0] ?? '';
  if (word === 'ssh-ed25519') return 'Ed25519';
  if (word === 'sk-ssh-ed25519@openssh.com') return 'Ed25519-SK';
  if (word === 'ssh-rsa') return 'RSA';
  if (word === 'ssh-dss') return 'DSA';
  const ecdsa = /^(sk-)?ecdsa-sha2-nistp(\d+)/.exec(word);
  if (ecdsa) return `ECDSA${ecdsa[1] ? '-SK' : ''} P-${ecdsa[2]}`;
  return word;
}

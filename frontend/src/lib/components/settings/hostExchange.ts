// Sharing the host list: export, a preview of an import, and the import.
// The desktop windows use the backend's save and open dialogs; a browser
// page downloads the file from the backend's one-time address and sends the
// bytes of the file the user picks.

import { App } from '../../bridge/generated';
import type { HostImportFailure, HostImportPreview, HostImportResult, HostListEntry, ImportPlan } from '../../bridge/models';
import { downloadFile } from '../../services/appKeyFiles';
import { isDesktop } from '../../shell';
import type { TranslateValues } from '../../../i18n';
import { codeText, type Translate } from '../../errors';

/** How many new hosts the preview names. */
export const PREVIEW_NAMES = 12;

/** A picked file: its name and its text (browser mode). */
export interface PickedFile {
  name: string;
  text: string;
}

/** Where an import reads from: a path the backend chose (desktop) or the bytes of a picked file. */
export type ImportSource = { path: string } | { content: string };

export interface PendingImport {
  source: ImportSource;
  preview: HostImportPreview;
}

export interface HostExchangeDeps {
  desktop: boolean;
  exportNative(title: string): Promise<string>;
  previewNative(title: string): Promise<HostImportPreview | null>;
  applyNative(path: string, updateExisting: boolean): Promise<HostImportResult>;
  prepareDownload(): Promise<string>;
  previewData(name: string, content: string): Promise<HostImportPreview>;
  applyData(content: string, updateExisting: boolean): Promise<HostImportResult>;
  pickFile(): Promise<PickedFile | null>;
  download(url: string, name: string): void;
}

/** The last part of a download address, as the file's name. */
export function downloadName(url: string): string {
  const path = url.split(/[?#]/)[0] ?? '';
  const last = path.split('/').filter((p) => p !== '').pop() ?? '';
  try {
    return decodeURIComponent(last);
  } catch {
    return last;
  }
}

/** Exports the list; resolves the written path or file name, "" when the user cancelled. */
export async function exportHostList(title: string, deps: HostExchangeDeps = pageHostExchange()): Promise<string> {
  if (deps.desktop) return deps.exportNative(title);
  const url = await deps.prepareDownload();
  const name = downloadName(url);
  deps.download(url, name);
  return name;
}

/** Lets the user pick a file and asks what importing it would do; null when nothing was picked. */
export async function previewImport(title: string, deps: HostExchangeDeps = pageHostExchange()): Promise<PendingImport | null> {
  if (deps.desktop) {
    const preview = await deps.previewNative(title);
    return preview ? { source: { path: preview.path }, preview } : null;
  }
  const file = await deps.pickFile();
  if (!file) return null;
  const preview = await deps.previewData(file.name, file.text);
  return { source: { content: file.text }, preview };
}

/** Imports what was previewed. */
export function applyImport(pending: PendingImport, updateExisting: boolean, deps: HostExchangeDeps = pageHostExchange()): Promise<HostImportResult> {
  return 'path' in pending.source
    ? deps.applyNative(pending.source.path, updateExisting)
    : deps.applyData(pending.source.content, updateExisting);
}

/** The parts of the preview's summary line, joined with " · ". */
export function previewSummary(plan: ImportPlan): Array<{ key: string; values: TranslateValues }> {
  const parts = [{ key: 'hostshare.previewNew', values: { n: plan.new.length } }];
  if (plan.existing.length > 0) parts.push({ key: 'hostshare.previewExisting', values: { n: plan.existing.length } });
  if (plan.newGroups.length > 0) parts.push({ key: 'hostshare.previewGroups', values: { n: plan.newGroups.length } });
  return parts;
}

/** A new host of the preview: its name (else its address), and user@address:port. */
export function entryLine(entry: HostListEntry): { name: string; address: string } {
  const port = entry.port > 0 ? entry.port : 22;
  const name = entry.name.trim() !== '' ? entry.name : entry.hostName;
  return { name, address: `${entry.username}@${entry.hostName}:${port}` };
}

/** The new hosts the preview names, and how many it leaves out. */
export function previewNames(plan: ImportPlan, limit = PREVIEW_NAMES): { shown: HostListEntry[]; more: number } {
  return { shown: plan.new.slice(0, limit), more: Math.max(0, plan.new.length - limit) };
}

/** One line per failed entry: its name (a group as "Group {name}"), the code's text and the detail. */
export function failureLine(failure: HostImportFailure, t: (key: string, values?: TranslateValues) => string): string {
  const name = failure.group ? t('hostshare.groupFailure', { name: failure.name }) : failure.name;
  const text = codeText(failure.code, t as Translate);
  const detail = failure.detail?.trim() ? ` (${failure.detail})` : '';
  return `${name}: ${text}${detail}`;
}

/** Reads the file the user picks in the page; null when none was picked. */
export function pickFile(): Promise<PickedFile | null> {
  return new Promise((resolve, reject) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = '.json,application/json';
    input.addEventListener(
      'change',
      () => {
        const file = input.files?.[0];
        if (!file) {
          resolve(null);
          return;
        }
        file.text().then((text) => resolve({ name: file.name, text }), reject);
      },
      { once: true },
    );
    input.addEventListener('cancel', () => resolve(null), { once: true });
    input.click();
  });
}

/** The ways this page has. */
export function pageHostExchange(): HostExchangeDeps {
  return {
    desktop: isDesktop(),
    exportNative: (title) => App.ExportHosts(title),
    previewNative: async (title) => (await App.PreviewHostImport(title)) ?? null,
    applyNative: (path, update) => App.ApplyHostImport(path, update),
    prepareDownload: () => App.PrepareHostExportDownload(),
    previewData: (name, content) => App.PreviewHostImportData(name, content),
    applyData: (content, update) => App.ApplyHostImportData(content, update),
    pickFile,
    download: downloadFile,
  };
}

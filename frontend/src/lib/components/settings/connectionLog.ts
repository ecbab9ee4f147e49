// The connection log as the Report tab shows it: the per-host summary, the
// newest entries, and the CSV export (a save dialog on the desktop, a
// download from the backend's one-time address in a browser).

import { App } from '../../bridge/generated';
import type { ConnectionLogEntry, ConnectionReport } from '../../bridge/models';
import { downloadFile } from '../../services/appKeyFiles';
import { isDesktop } from '../../shell';
import { formatDuration } from '../overview/timeText';
import { downloadName } from './hostExchange';

/** How many of the newest entries the tab lists. */
export const RECENT_LIMIT = 50;

export { formatDuration };

/** The newest entries, newest first (the report already holds them so). */
export function recentEntries(report: ConnectionReport, limit = RECENT_LIMIT): ConnectionLogEntry[] {
  return report.entries.slice(0, limit);
}

/** "local → ssh", or whichever of the two is known. */
export function userText(entry: Pick<ConnectionLogEntry, 'localUser' | 'user'>): string {
  const local = entry.localUser?.trim() ?? '';
  const ssh = entry.user?.trim() ?? '';
  if (local && ssh) return `${local} → ${ssh}`;
  return local || ssh;
}

/** A stamp as a Date, or null when it does not parse. */
export function stampDate(stamp: string | undefined): Date | null {
  if (!stamp) return null;
  const ms = Date.parse(stamp);
  return Number.isNaN(ms) ? null : new Date(ms);
}

export interface ReportExportDeps {
  desktop: boolean;
  exportNative(): Promise<string>;
  prepareDownload(): Promise<string>;
  download(url: string, name: string): void;
}

/** Exports the report; resolves the written path or file name, "" when the user cancelled. */
export async function exportReport(deps: ReportExportDeps = pageReportExport()): Promise<string> {
  if (deps.desktop) return deps.exportNative();
  const url = await deps.prepareDownload();
  const name = downloadName(url);
  deps.download(url, name);
  return name;
}

export function pageReportExport(): ReportExportDeps {
  return {
    desktop: isDesktop(),
    exportNative: () => App.ExportConnectionReport(),
    prepareDownload: () => App.PrepareConnectionReportDownload(),
    download: downloadFile,
  };
}

// What a tab button says: its label, its tooltip, its icon and the colour of
// a shell's status dot.

import type { Translate } from '../../../i18n';
import type { ConnectionStatus } from '../../connection/reconnectPolicy';
import { TAB_KINDS, isProtectedShell, type AnyHostTab, type HostTab } from '../../workspace/tabKinds';
import type { ShellBlock } from '../../workspace/terminalLimit';

/** A shell's name as the strip shows it (protected-session name, window title, directory, title). */
export type ShellLabel = (tab: HostTab<'shell'>) => string;

/** The strip's label of a tab. */
export function tabLabel(tab: AnyHostTab, shellLabel: ShellLabel, t: Translate): string {
  switch (tab.kind) {
    case 'shell':
      return shellLabel(tab);
    case 'overview':
      return t('workspace.tabOverview');
    case 'sftp':
      return t('workspace.tabFiles');
    case 'monitor':
      return t('workspace.tabMonitor');
    case 'docker':
      return t('workspace.tabDocker');
    case 'notes':
      return t('workspace.tabNotes');
    case 'dockerShell':
      return tab.state.containerName || tab.title;
    case 'dockerLogs':
      return `${tab.state.containerName || tab.title} · ${t('tab.logs')}`;
    default:
      return tab.title;
  }
}

/**
 * The tooltip: the label (a protected shell adds what that means), a shell's
 * working directory when it is not already the label, and the drag hint.
 */
export function tabTooltip(tab: AnyHostTab, label: string, t: Translate): string {
  const lines = [isProtectedShell(tab) ? `${label} — ${t('workspace.protectedShell')}` : label];
  if (tab.kind === 'shell' && tab.state.cwd && tab.state.cwd !== label) lines.push(tab.state.cwd);
  lines.push(t('workspace.dragSplitHint'));
  return lines.join('\n');
}

/** A lock for a protected shell, else the tab's own icon, else its kind's. */
export function tabIconName(tab: AnyHostTab): string {
  if (isProtectedShell(tab)) return 'lock';
  return tab.icon ?? TAB_KINDS[tab.kind].icon;
}

export type DotTone = 'ok' | 'pending' | 'error' | 'idle';

/** Green when connected, amber while connecting, red on error, grey otherwise. */
export function dotTone(status: ConnectionStatus | undefined): DotTone {
  switch (status) {
    case 'connected':
      return 'ok';
    case 'connecting':
    case 'reconnecting':
      return 'pending';
    case 'error':
      return 'error';
    default:
      return 'idle';
  }
}

/** Why no shell may be added, in the reader's language. */
export function shellBlockText(block: ShellBlock, t: Translate): string {
  return block.key === 'workspace.connectFirst' ? t('workspace.connectFirst') : t('workspace.terminalLimitReached', block.values);
}

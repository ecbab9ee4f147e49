import { describe, expect, it } from 'vitest';
import { translate } from '../../../i18n';
import type { AnyHostTab, HostTab } from '../../workspace/tabKinds';
import { ratioAfterKey, ratioAt } from './PaneSplitter.svelte';
import { dotTone, shellBlockText, tabIconName, tabLabel, tabTooltip } from './tabLabels';

const t = (key: string, values?: Readonly<Record<string, string | number>>) => translate('en', key, values);
const de = (key: string, values?: Readonly<Record<string, string | number>>) => translate('de', key, values);

function tab(kind: AnyHostTab['kind'], over: Partial<{ title: string; icon: string; state: Record<string, unknown> }> = {}): AnyHostTab {
  return { id: 'x', hostId: 1, kind, title: over.title ?? 'Title', closable: true, state: over.state ?? {}, ...(over.icon ? { icon: over.icon } : {}) } as AnyHostTab;
}

const shellLabel = (s: HostTab<'shell'>) => `label:${s.title}`;

describe('tab labels', () => {
  it.each<[string, AnyHostTab, string]>([
    ['a shell by the shell label rule', tab('shell', { title: 'root@web' }), 'label:root@web'],
    ['the overview by its catalogue name', tab('overview', { title: 'ignored' }), 'Overview'],
    ['a files tab by its catalogue name', tab('sftp', { title: 'ignored' }), 'Files'],
    ['the monitor', tab('monitor'), 'Monitor'],
    ['docker', tab('docker'), 'Docker'],
    ['notes', tab('notes'), 'Notes'],
    ['a container shell by the container name', tab('dockerShell', { state: { containerId: 'c1', containerName: 'nginx' } }), 'nginx'],
    ['container logs by name and "Logs"', tab('dockerLogs', { state: { containerId: 'c1', containerName: 'db' } }), 'db · Logs'],
    ['container logs without a name by title', tab('dockerLogs', { title: 'Logs', state: { containerId: 'c1', containerName: '' } }), 'Logs · Logs'],
    ['a file tab by its title', tab('filePreview', { title: 'hosts' }), 'hosts'],
    ['a document by its title', tab('externalDoc', { title: 'README' }), 'README'],
  ])('%s', (_, record, expected) => {
    expect(tabLabel(record, shellLabel, t)).toBe(expected);
  });

  it('follows the language', () => {
    expect(tabLabel(tab('sftp'), shellLabel, de)).toBe('Dateien');
  });
});

describe('tab tooltips', () => {
  const hint = 'Tip: drag this tab to a pane edge to split the view';
  it.each<[string, AnyHostTab, string, string[]]>([
    ['a plain tab: label and hint', tab('overview'), 'Overview', ['Overview', hint]],
    [
      'a protected shell says what that means',
      tab('shell', { state: { persistent: true } }),
      'deploy',
      ['deploy — New protected terminal (survives disconnect)', hint],
    ],
    ['a shell whose directory differs from its label shows it', tab('shell', { state: { cwd: '/var/www' } }), 'root@web', ['root@web', '/var/www', hint]],
    ['a shell labelled by its directory does not repeat it', tab('shell', { state: { cwd: '/' } }), '/', ['/', hint]],
  ])('%s', (_, record, label, lines) => {
    expect(tabTooltip(record, label, t).split('\n')).toEqual(lines);
  });
});

describe('tab icons and dots', () => {
  it.each<[string, AnyHostTab, string]>([
    ['a protected shell shows a lock', tab('shell', { icon: 'terminal', state: { persistent: true } }), 'lock'],
    ['a plain shell its kind icon', tab('shell'), 'terminal'],
    ['a tab with its own icon', tab('externalDoc', { icon: 'note' }), 'note'],
    ['the monitor', tab('monitor'), 'chart-line'],
  ])('%s', (_, record, icon) => {
    expect(tabIconName(record)).toBe(icon);
  });

  it.each([
    ['connected', 'ok'],
    ['connecting', 'pending'],
    ['reconnecting', 'pending'],
    ['error', 'error'],
    ['disconnected', 'idle'],
    [undefined, 'idle'],
  ] as const)('status %s is %s', (status, tone) => {
    expect(dotTone(status)).toBe(tone);
  });

  it('names why no shell may be added', () => {
    expect(shellBlockText({ key: 'workspace.connectFirst' }, t)).toBe('Connect first to open a new shell.');
    expect(shellBlockText({ key: 'workspace.terminalLimitReached', values: { max: 8 } }, t)).toContain('limit of 8 terminals');
  });
});

describe('splitter ratios', () => {
  const box = { left: 100, top: 0, width: 400, height: 200 };
  it.each<[string, 'h' | 'v', { x: number; y: number }, number | null]>([
    ['the pointer position in percent across', 'h', { x: 200, y: 0 }, 25],
    ['down a stacked split', 'v', { x: 0, y: 150 }, 75],
    ['never below 10', 'h', { x: 101, y: 0 }, 10],
    ['never above 90', 'h', { x: 499, y: 0 }, 90],
    ['past the container clamps too', 'v', { x: 0, y: -40 }, 10],
  ])('%s', (_, orientation, pointer, ratio) => {
    expect(ratioAt(orientation, pointer, box)).toBe(ratio);
  });

  it('a container without size gives no ratio', () => {
    expect(ratioAt('h', { x: 5, y: 5 }, { left: 0, top: 0, width: 0, height: 0 })).toBeNull();
  });

  it.each<['h' | 'v', number, string, number | null]>([
    ['h', 50, 'ArrowLeft', 45],
    ['h', 50, 'ArrowRight', 55],
    ['v', 50, 'ArrowUp', 45],
    ['v', 50, 'ArrowDown', 55],
    ['h', 12, 'ArrowLeft', 10],
    ['h', 88, 'ArrowRight', 90],
    ['h', 50, 'ArrowUp', null],
    ['v', 50, 'ArrowRight', null],
  ])('%s at %d, %s → %s', (orientation, ratio, key, next) => {
    expect(ratioAfterKey(orientation, ratio, key)).toBe(next);
  });
});

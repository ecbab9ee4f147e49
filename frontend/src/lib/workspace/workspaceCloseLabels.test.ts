import { describe, expect, it } from 'vitest';
import { TAB_KINDS, type AnyHostTab, type TabKind } from './tabKinds';
import { fileNameOf, workspaceCloseLabels, workspaceCloseName } from './workspaceCloseLabels';

function tab(id: string, kind: TabKind, state: Record<string, unknown> = {}): AnyHostTab {
  return { id, hostId: 1, kind, title: `title of ${id}`, closable: true, state: { ...TAB_KINDS[kind].state(), ...state } } as AnyHostTab;
}

/** Shell sessions and unsaved files of the file browser, by session. */
const sessions: Record<string, string> = { s1: 'sess-A', s2: 'sess-A', p1: 'sess-P', s3: 'sess-C' };
const unsaved: Record<string, string[]> = {
  'sess-A': ['/etc/hosts', '/home/me/notes.md'],
  'sess-B': ['/srv/app/config.yml/', '/etc/hosts'],
  'sess-P': ['/root/.bashrc'],
  'sess-D': ['/tmp/x'],
};

function losses(tabs: AnyHostTab[]): string[] {
  return workspaceCloseLabels({
    tabs,
    shellLabel: (t) => `label:${t.id}`,
    shellSessionId: (id) => sessions[id],
    unsavedPaths: (s) => unsaved[s] ?? [],
  });
}

describe('workspaceCloseLabels', () => {
  it.each([
    { name: 'an empty workspace', tabs: [], expected: [] },
    {
      name: 'only an overview, a monitor and protected shells close without asking',
      tabs: [tab('o', 'overview'), tab('m', 'monitor'), tab('x', 'shell', { persistent: true }), tab('y', 'shell', { persistent: true })],
      expected: [],
    },
    { name: 'plain shells by their strip label', tabs: [tab('s1', 'shell'), tab('s9', 'shell')], expected: ['label:s1', 'label:s9', 'hosts', 'notes.md'] },
    {
      name: 'a protected shell is not listed, but unsaved files on its session are',
      tabs: [tab('p1', 'shell', { persistent: true })],
      expected: ['.bashrc'],
    },
    {
      name: 'shells first, then files; a session used twice counts once',
      tabs: [tab('f', 'sftp', { sessionId: 'sess-B' }), tab('s1', 'shell'), tab('s2', 'shell')],
      expected: ['label:s1', 'label:s2', 'hosts', 'notes.md', 'config.yml', 'hosts'],
    },
    {
      name: 'file tabs bring their session; other kinds do not',
      tabs: [tab('fp', 'filePreview', { sessionId: 'sess-D' }), tab('d', 'dockerShell'), tab('e', 'externalDoc')],
      expected: ['x'],
    },
    { name: 'a files tab without a session', tabs: [tab('f', 'sftp')], expected: [] },
    { name: 'a shell session with nothing unsaved', tabs: [tab('s3', 'shell')], expected: ['label:s3'] },
  ])('$name', ({ tabs, expected }) => {
    expect(losses(tabs)).toEqual(expected);
  });
});

describe('fileNameOf', () => {
  it.each([
    ['/etc/hosts', 'hosts'],
    ['/srv/app/', 'app'],
    ['relative/name.txt', 'name.txt'],
    ['/', '/'],
    ['', ''],
  ])('%s → %s', (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });
});

describe('workspaceCloseName', () => {
  it.each([
    { host: { name: 'web-1', username: 'root', hostName: '10.0.0.1' }, name: 'web-1' },
    { host: { name: '', username: 'root', hostName: '10.0.0.1' }, name: 'root@10.0.0.1' },
    { host: { name: '   ', username: 'deploy', hostName: 'db.example' }, name: 'deploy@db.example' },
    { host: { username: 'deploy', hostName: 'db.example' }, name: 'deploy@db.example' },
  ])('$host.name → $name', ({ host, name }) => {
    expect(workspaceCloseName(host)).toBe(name);
  });
});

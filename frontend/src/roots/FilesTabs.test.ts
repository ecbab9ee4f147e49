// @vitest-environment jsdom
// Files tabs in the main window: closing tabs ends a session's SFTP only
// once nothing uses it any more, and a closing shell takes its files tabs along.
import { flushSync } from 'svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { Host } from '../lib/bridge/models';
import { loadTerminal } from '../lib/components/terminal/lazyTerminal.svelte';
import { connectionStore } from '../lib/connection/connectionStore.svelte';
import { sftpStore } from '../lib/sftp/sftpStore.svelte';
import { hostTabsStore } from '../lib/workspace/hostTabsStore.svelte';
import { settle, type FakeBridge } from '../test-utils/fakeBridge';
import { mainWindowHarness, testHost } from '../test-utils/mainWindow';

vi.mock('../lib/components/terminal/Terminal.svelte', async () => ({
  default: (await import('../lib/components/terminal/fixtures/TerminalProbe.svelte')).default,
}));
vi.mock('../lib/components/sftp/SftpFileViewer.svelte', async () => ({
  default: (await import('../lib/components/sftp/fixtures/ViewerStub.svelte')).default,
}));

const HOST: Host = testHost({ id: 5, name: 'files', hostName: 'files.example', username: 'ann' });
const harness = mainWindowHarness(HOST);

beforeAll(async () => {
  await loadTerminal();
});

afterEach(() => harness.stop());

function start(): Promise<FakeBridge> {
  return harness.start({ 'App.SFTPResolveHome': () => '/home/ann', 'App.SFTPList': () => [] });
}

function shellOn(id: string, sessionId: string): string {
  harness.connect(id, sessionId);
  hostTabsStore.openTab(HOST.id, { kind: 'shell', id, title: 'ann@files.example' });
  flushSync();
  return id;
}

function filesOn(sessionId: string): string {
  const id = hostTabsStore.openTab(HOST.id, { kind: 'sftp', state: { sessionId } });
  flushSync();
  return id;
}

async function closeTab(id: string): Promise<void> {
  const button = document.querySelector<HTMLElement>(`[data-testid="pane-tab"][data-tab-id="${id}"] [data-testid="pane-tab-close"]`);
  if (!button) throw new Error(`no close mark for ${id}`);
  button.click();
  flushSync();
  await settle();
}

const kinds = () => hostTabsStore.getWorkspace(HOST.id)?.tabs.map((t) => t.kind) ?? [];
const sftpCloses = (b: FakeBridge) => b.calls.filter((c) => c.op === 'App.SFTPClose').map((c) => c.args[0]);

describe('closing files tabs', () => {
  it('closing the shell whose session two files tabs use closes both and ends the SFTP session', async () => {
    const b = await start();
    const shell = shellOn('shell-1', 's1');
    filesOn('s1');
    filesOn('s1');
    await settle();
    expect(sftpStore.get('s1')).toBeDefined();

    await closeTab(shell);

    expect(kinds()).not.toContain('sftp');
    expect(sftpCloses(b)).toEqual(['s1']);
    expect(sftpStore.get('s1')).toBeUndefined();
  });

  it('closing one of two files tabs on a session keeps it; the last one ends it when no shell holds it', async () => {
    const b = await start();
    const first = filesOn('s9');
    const second = filesOn('s9');
    sftpStore.init('s9', '/home/ann');

    await closeTab(first);
    expect(sftpCloses(b)).toEqual([]);
    expect(sftpStore.get('s9')).toBeDefined();

    await closeTab(second);
    expect(sftpCloses(b)).toEqual(['s9']);
    expect(sftpStore.get('s9')).toBeUndefined();
  });
});

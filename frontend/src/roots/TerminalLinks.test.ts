// @vitest-environment jsdom
// Web links clicked in a terminal of the main window: a loopback link that a
// session of the host already forwards opens at once, anything else goes
// through the link dialog (browser, a new tunnel, or a document tab); and
// the host list's tunnel button.
import { flushSync } from 'svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { Host, TunnelInfo } from '../lib/bridge/models';
import { terminalProbe } from '../lib/components/terminal/fixtures/TerminalProbe.svelte';
import { loadTerminal } from '../lib/components/terminal/lazyTerminal.svelte';
import { toasts } from '../lib/stores/toastStore.svelte';
import { tunnelCountStore } from '../lib/stores/tunnelCountStore.svelte';
import { hostTabsStore } from '../lib/workspace/hostTabsStore.svelte';
import { $testid, appError, settle, waitFor, type FakeBridge, type Handler } from '../test-utils/fakeBridge';
import { mainWindowHarness, testHost } from '../test-utils/mainWindow';

vi.mock('../lib/components/terminal/Terminal.svelte', async () => ({
  default: (await import('../lib/components/terminal/fixtures/TerminalProbe.svelte')).default,
}));

const HOST: Host = testHost({ id: 4, name: 'lab', hostName: 'lab.example', username: 'ann' });
const harness = mainWindowHarness(HOST);

beforeAll(async () => {
  await loadTerminal();
});

afterEach(() => {
  harness.stop();
  terminalProbe.props = null;
  tunnelCountStore.counts = {};
  tunnelCountStore.down = {};
  delete window.__KORVANE__;
});

const tunnel = (localPort: number, remoteHost: string, remotePort: number): TunnelInfo => ({ localPort, remoteHost, remotePort, targetDown: false });

/** The terminal callbacks of the tab links are clicked in. */
let clicked: Record<string, unknown> | null = null;

/**
 * The main window with two shell tabs of the host: "clicked" (where links are
 * clicked, on session s-1 unless given null), then "other" on s-2.
 */
async function start(handlers: Record<string, Handler> = {}, clickedSession: string | null = 's-1'): Promise<FakeBridge> {
  const b = await harness.start(handlers);
  harness.connect('clicked', clickedSession);
  hostTabsStore.openTab(HOST.id, { kind: 'shell', id: 'clicked' });
  clicked = await waitFor(() => (terminalProbe.props?.['sessionId'] === 'clicked' ? terminalProbe.props : null));
  harness.connect('other', 's-2');
  hostTabsStore.openTab(HOST.id, { kind: 'shell', id: 'other' });
  await settle();
  return b;
}

async function clickLink(url: string): Promise<void> {
  const fn = clicked?.['onLinkClick'];
  if (typeof fn !== 'function') throw new Error('the terminal got no onLinkClick');
  fn(url);
  await settle();
}

function press(testid: string): void {
  const el = $testid(testid);
  if (!el) throw new Error(`no ${testid}`);
  el.click();
  flushSync();
}

const opened = (b: FakeBridge) => b.calls.filter((c) => c.op === 'App.OpenExternalURL').map((c) => c.args[0]);
const toastList = () => toasts.items.map((t) => `${t.code}: ${t.message ?? ''}`);

describe('a loopback link', () => {
  it('opens at once through a tunnel another session of the host already has', async () => {
    const b = await start({
      'App.SSHListTunnels': (id) => (id === 's-2' ? [tunnel(3000, 'localhost', 3000)] : [tunnel(4000, 'localhost', 4000)]),
    });
    await clickLink('http://localhost:3000/dashboard');
    expect(opened(b)).toEqual(['http://localhost:3000']);
    expect($testid('link-dialog')).toBeNull();
    expect(b.calls.filter((c) => c.op === 'App.SSHListTunnels').map((c) => c.args[0])).toEqual(['s-1', 's-2']);
  });

  it('without a tunnel asks, and "Create SSH Tunnel" forwards it and opens the bound port', async () => {
    const b = await start({
      'App.SSHListTunnels': () => Promise.reject(appError('SSH_000', 'session not found')),
      'App.SSHOpenTunnel': () => 5174,
    });
    await clickLink('http://127.0.0.1:5173/');
    const dialog = await waitFor(() => $testid('link-dialog'));
    expect($testid('link-dialog-address')?.textContent).toBe('http://127.0.0.1:5173/');
    expect([...dialog.querySelectorAll('button')].map((el) => el.textContent?.trim()).slice(1)).toEqual(['Open in Browser', 'Create SSH Tunnel']);

    press('link-create-tunnel');
    expect($testid('link-dialog')).toBeNull();
    expect($testid('tunnel-dialog-prompt')?.textContent).toBe('Forward 127.0.0.1:5173 to a local port.');
    expect($testid<HTMLInputElement>('tunnel-local-port')?.value).toBe('5173');
    press('tunnel-dialog-start');
    await settle();
    expect(b.calls.filter((c) => c.op === 'App.SSHOpenTunnel').map((c) => c.args)).toEqual([['s-1', 5173, '127.0.0.1', 5173]]);
    expect(opened(b)).toEqual(['http://localhost:5174']);
    expect($testid('tunnel-dialog')).toBeNull();
  });

  it.each<[string, string, string | null, Handler, string[], boolean]>([
    // name, local port typed, own session, open handler, toasts, dialog still open
    ['a disconnected tab is told there is no session', '5173', null, () => 1, ['SSH_000: no active session for the tab the link was clicked in'], true],
    ['a refusal of the server is reported', '5173', 's-1', () => Promise.reject(appError('SSH_013', 'forwarding refused by localhost: open failed')), ['SSH_013: forwarding refused by localhost: open failed'], true],
  ])('%s', async (_, port, session, open, shown, stillOpen) => {
    const b = await start({ 'App.SSHListTunnels': () => [], 'App.SSHOpenTunnel': open }, session);
    await clickLink('http://localhost:5173');
    press('link-create-tunnel');
    const field = $testid<HTMLInputElement>('tunnel-local-port')!;
    field.value = port;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    press('tunnel-dialog-start');
    await settle();
    expect(toastList()).toEqual(shown);
    expect($testid('tunnel-dialog') !== null).toBe(stillOpen);
    expect(opened(b)).toEqual([]);
    if (session === null) expect(b.ops()).not.toContain('App.SSHOpenTunnel');
  });

  it('takes local ports from 1024 to 65535 only', async () => {
    await start({ 'App.SSHListTunnels': () => [] });
    await clickLink('http://localhost/');
    press('link-create-tunnel');
    const field = $testid<HTMLInputElement>('tunnel-local-port')!;
    const startButton = () => $testid<HTMLButtonElement>('tunnel-dialog-start')!;
    expect(field.value).toBe('80');
    const enabled: Array<[string, boolean]> = [];
    for (const value of ['80', '1023', '1024', '65535', '65536', '80a', '8080']) {
      field.value = value;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      flushSync();
      enabled.push([value, !startButton().disabled]);
    }
    expect(enabled).toEqual([
      ['80', false],
      ['1023', false],
      ['1024', true],
      ['65535', true],
      ['65536', false],
      ['80a', false],
      ['8080', true],
    ]);
  });
});

describe('the link dialog', () => {
  it('offers only the browser for an ordinary address, and opens it there', async () => {
    const b = await start();
    await clickLink('https://example.com/about');
    const dialog = await waitFor(() => $testid('link-dialog'));
    expect([...dialog.querySelectorAll('footer button')].map((el) => el.textContent?.trim())).toEqual(['Open in Browser']);
    press('link-open-browser');
    await settle();
    expect(opened(b)).toEqual(['https://example.com/about']);
    expect($testid('link-dialog')).toBeNull();
    expect(b.ops()).not.toContain('App.SSHListTunnels');
  });

  it.each<[string, (testid: string) => void]>([
    ['Escape', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    [
      'the overlay',
      (testid) => {
        const overlay = $testid(`${testid}-overlay`)!;
        overlay.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
        overlay.click();
      },
    ],
    ['the close cross', (testid) => $testid(testid)!.querySelector<HTMLElement>('button.close')!.click()],
  ])('both dialogs close on %s', async (_, close) => {
    const b = await start({ 'App.SSHListTunnels': () => [] });
    await clickLink('http://localhost:8080');
    close('link-dialog');
    flushSync();
    expect($testid('link-dialog')).toBeNull();

    await clickLink('http://localhost:8080');
    press('link-create-tunnel');
    close('tunnel-dialog');
    flushSync();
    expect($testid('tunnel-dialog')).toBeNull();
    expect(opened(b)).toEqual([]);
    expect(b.ops()).not.toContain('App.SSHOpenTunnel');
  });

  it('opens a document in a tab of the clicked terminal’s workspace, named by the fetch', async () => {
    const b = await start({
      'App.FetchExternalURL': () => ({ contentType: 'text/markdown', body: '# Guide', isBinary: false, size: 7, title: 'guide.md', finalUrl: 'https://example.com/docs/guide.md' }),
    });
    await clickLink('https://example.com/docs/guide.md');
    press('link-open-inside');
    await settle();
    const doc = hostTabsStore.getWorkspace(HOST.id)?.tabs.find((t) => t.kind === 'externalDoc');
    expect(doc?.state).toMatchObject({ url: 'https://example.com/docs/guide.md', content: '# Guide', docTitle: 'guide.md' });
    expect(doc?.title).toBe('guide.md');
    expect(hostTabsStore.getWorkspace(HOST.id)?.activeTabId).toBe(doc?.id);
    expect(b.calls.filter((c) => c.op === 'App.FetchExternalURL').map((c) => c.args)).toEqual([['https://example.com/docs/guide.md']]);
    expect((await waitFor(() => $testid('external-doc-markdown')?.querySelector('h1'), 8000))?.textContent).toBe('Guide');
  });
});

describe('tunnels in the host list', () => {
  it('shows the host’s open and unreachable tunnels, follows "tunnels:changed" and opens the tunnel view', async () => {
    window.__KORVANE__ = { mode: 'desktop', window: 'main' };
    let counts: Record<string, number> = { '4': 2 };
    const b = await start({ 'App.TunnelCountsByHost': () => counts, 'App.TunnelDownByHost': () => ({ '4': 1 }) });
    const button = await waitFor(() => $testid('sidebar-tunnels'));
    expect(button.textContent).toBe('⇄2');
    expect(button.title).toBe('2 tunnel(s) open, 1 of them with nothing answering on the server — show the list');

    counts = {};
    b.emit('tunnels:changed');
    await settle();
    expect($testid('sidebar-tunnels')).toBeNull();

    counts = { '4': 1 };
    b.emit('tunnels:changed');
    await settle();
    $testid('sidebar-tunnels')!.click();
    await settle();
    expect(b.calls.filter((c) => c.op === 'App.OpenHostSettingsWindow').map((c) => c.args)).toEqual([[4, 'tunnels']]);
    // The row itself was not opened by the button's click.
    expect(hostTabsStore.activeHostId).toBe(HOST.id);
  });

  it('tells each tunnel a restore could not open', async () => {
    const b = await start();
    b.emit('tunnels:restored', {
      hostId: 4,
      restored: [],
      failed: [{ localPort: 5173, remoteHost: 'localhost', remotePort: 5173, reason: 'port 5173 is in use' }],
    });
    expect(toastList()).toEqual(['SSH_012: localhost:5173 → localhost:5173 — port 5173 is in use']);
  });
});

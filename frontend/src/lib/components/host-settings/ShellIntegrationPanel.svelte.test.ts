// @vitest-environment jsdom
// The shell-integration view of a connected host, on its own and as a tab of
// the host-settings window, against a fake backend.
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../../i18n';
import HostSettingsWindow from '../../../roots/HostSettingsWindow.svelte';
import type { Host, IntegrationStatus } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import { $testid as byTestId, appError, fakeBridge, settingsHandlers, settle, waitFor, type FakeBridge, type Handler } from '../../../test-utils/fakeBridge';
import ShellIntegrationPanel from './ShellIntegrationPanel.svelte';
import { deferred } from '../../../test-utils/deferred';
import { testHost } from '../../../test-utils/hosts';

const bashOff: IntegrationStatus = { shell: 'bash', rcPath: '/home/me/.bashrc', installed: false, supported: true, reason: '' };
const bashOn: IntegrationStatus = { ...bashOff, installed: true };
const zshOn: IntegrationStatus = { shell: 'zsh', rcPath: '/home/me/.zdot/.zshrc', installed: true, supported: true, reason: '' };
const fish: IntegrationStatus = {
  shell: 'fish',
  rcPath: '',
  installed: false,
  supported: false,
  reason: 'fish is not supported — the snippet is bash and zsh only',
};

let root: Record<string, unknown> | null = null;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  setBridge(fakeBridge());
  setLocale('en');
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

const text = (testid: string) => byTestId(testid)?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const argsOf = (b: FakeBridge, op: string) => b.calls.filter((c) => c.op === op).map((c) => c.args);
const button = (testid: string) => byTestId<HTMLButtonElement>(testid);

function click(testid: string): void {
  const el = byTestId(testid);
  if (!el) throw new Error(`no ${testid}`);
  el.click();
  flushSync();
}


/**
 * A host whose rc file the fake keeps: install hooks it in, remove takes it
 * out, and every status call reads it.
 */
function hostWith(initial: IntegrationStatus, extra: Record<string, Handler> = {}): FakeBridge {
  let current = { ...initial };
  return fakeBridge({
    'App.ShellIntegrationStatus': () => ({ ...current }),
    'App.ShellIntegrationInstall': () => (current = { ...current, installed: true }),
    'App.ShellIntegrationRemove': () => (current = { ...current, installed: false }),
    ...extra,
  });
}

/** The shown panel's props; a test may switch the session. */
let panel: { sessionId: string } = { sessionId: '' };

async function showPanel(b: FakeBridge, sessionId = 'sess-1'): Promise<FakeBridge> {
  setBridge(b);
  const props = $state({ sessionId });
  panel = props;
  root = mount(ShellIntegrationPanel, { target: document.body, props });
  flushSync();
  await settle();
  return b;
}

describe('the panel', () => {
  it.each<[string, IntegrationStatus, string, string | null, boolean, string | null]>([
    ['bash, not hooked in', bashOff, 'Login shell: bash Not installed', 'Install', false, '/home/me/.bashrc'],
    ['bash, hooked in', bashOn, 'Login shell: bash Installed', 'Reinstall', true, '/home/me/.bashrc'],
    ['zsh under a ZDOTDIR', zshOn, 'Login shell: zsh Installed', 'Reinstall', true, '/home/me/.zdot/.zshrc'],
    ['fish', fish, 'Login shell: fish Unsupported shell', null, false, null],
  ])('%s', async (_name, status, shown, install, removable, rc) => {
    const b = await showPanel(hostWith(status));
    expect(argsOf(b, 'App.ShellIntegrationStatus')).toEqual([['sess-1']]);
    expect(text('si-status')).toBe(shown);
    expect(text('si-install')).toBe(install);
    expect(byTestId('si-remove') !== null).toBe(removable);
    expect(text('si-rcfile')).toBe(rc);
    expect(text('si-backup')).toBe(rc === null ? null : `${rc}.korvane-backup`);
    expect(text('shell-integration')).toContain('~/.config/korvane/shell-integration.sh');
    expect(text('si-reason')).toBe(status.supported ? null : status.reason);
    expect(byTestId('si-error')).toBeNull();
  });

  it('a host that reports no shell says so instead of an empty name', async () => {
    await showPanel(hostWith({ shell: '', rcPath: '', installed: false, supported: false, reason: 'the host did not report a login shell' }));
    expect(text('si-status')).toBe('Login shell: not reported Unsupported shell');
    expect(text('si-reason')).toBe('the host did not report a login shell');
  });

  it.each<[string, IntegrationStatus, string, string, string]>([
    ['install', bashOff, 'si-install', 'App.ShellIntegrationInstall', 'Login shell: bash Installed'],
    ['reinstall', bashOn, 'si-install', 'App.ShellIntegrationInstall', 'Login shell: bash Installed'],
    ['remove', bashOn, 'si-remove', 'App.ShellIntegrationRemove', 'Login shell: bash Not installed'],
  ])('%s runs on the session, then asks the host again', async (_name, status, testid, op, after) => {
    const b = await showPanel(hostWith(status));
    click(testid);
    await waitFor(() => argsOf(b, 'App.ShellIntegrationStatus').length === 2 && byTestId('si-status')?.getAttribute('aria-busy') === 'false');
    expect(b.ops()).toEqual(['App.ShellIntegrationStatus', op, 'App.ShellIntegrationStatus']);
    expect(argsOf(b, op)).toEqual([['sess-1']]);
    expect(argsOf(b, 'App.ShellIntegrationStatus')).toEqual([['sess-1'], ['sess-1']]);
    expect(text('si-status')).toBe(after);
  });

  it('while a call runs both buttons are disabled and a second click does nothing', async () => {
    const install = deferred<IntegrationStatus>();
    const b = await showPanel(hostWith(bashOn, { 'App.ShellIntegrationInstall': () => install.promise }));
    click('si-install');
    expect(button('si-install')?.disabled).toBe(true);
    expect(button('si-remove')?.disabled).toBe(true);
    expect(text('si-status')).toContain('Installing…');
    click('si-install');
    click('si-remove');
    expect(b.ops().filter((op) => op !== 'App.ShellIntegrationStatus')).toEqual(['App.ShellIntegrationInstall']);
    install.resolve(bashOn);
    await waitFor(() => button('si-install')?.disabled === false);
    expect(button('si-remove')?.disabled).toBe(false);
    expect(text('si-status')).toBe('Login shell: bash Installed');
  });

  it('an install the host refuses shows the code and the reason, and the status is read again', async () => {
    const b = await showPanel(
      hostWith(bashOff, {
        'App.ShellIntegrationInstall': () => Promise.reject(appError('SSH_009', 'install failed: mkdir: cannot create directory: Permission denied')),
      }),
    );
    click('si-install');
    await waitFor(() => argsOf(b, 'App.ShellIntegrationStatus').length === 2 && byTestId('si-status')?.getAttribute('aria-busy') === 'false');
    expect(text('si-error')).toBe(
      'SSH_009: Shell integration could not be installed on this host (install failed: mkdir: cannot create directory: Permission denied)',
    );
    // The re-read succeeded, yet the failure stays in view.
    expect(text('si-status')).toBe('Login shell: bash Not installed');
    expect(button('si-install')?.disabled).toBe(false);
  });

  it('a session that is gone shows its error; "Check again" clears it and asks once more', async () => {
    let gone = true;
    const b = await showPanel(
      hostWith(bashOn, {
        'App.ShellIntegrationStatus': () => (gone ? Promise.reject(appError('SSH_000', 'session not usable: no such session')) : bashOn),
      }),
    );
    expect(text('si-error')).toBe('SSH_000: SSH connection failed (session not usable: no such session)');
    expect(byTestId('si-install')).toBeNull();
    expect(byTestId('si-remove')).toBeNull();
    gone = false;
    click('si-refresh');
    await waitFor(() => byTestId('si-remove'));
    expect(byTestId('si-error')).toBeNull();
    expect(argsOf(b, 'App.ShellIntegrationStatus')).toHaveLength(2);
  });

  it('an answer for the previous session does not overwrite the current one', async () => {
    const slow = deferred<IntegrationStatus>();
    const b = fakeBridge({
      'App.ShellIntegrationStatus': (id) => (id === 'old' ? slow.promise : zshOn),
    });
    await showPanel(b, 'old');
    panel.sessionId = 'new';
    flushSync();
    await waitFor(() => text('si-status') === 'Login shell: zsh Installed');
    slow.resolve(bashOff);
    await settle();
    expect(text('si-status')).toBe('Login shell: zsh Installed');
    expect(argsOf(b, 'App.ShellIntegrationStatus')).toEqual([['old'], ['new']]);
  });
});

describe('the host-settings tab', () => {
  const saved: Host = testHost({ id: 3, name: 'web', hostName: 'web.example', username: 'me' });

  async function openWindow(search: string, extra: Record<string, Handler> = {}): Promise<FakeBridge> {
    const b = fakeBridge({
      ...settingsHandlers({}),
      'App.GetGroups': () => [],
      'App.GetSSHKeys': () => [],
      'App.ScanSSHKeys': () => [],
      'App.GetHost': (id) => (id === saved.id ? saved : null),
      'App.GetSessionIDForHost': () => '',
      'App.ShellIntegrationStatus': () => bashOff,
      ...extra,
    });
    setBridge(b);
    root = mount(HostSettingsWindow as unknown as Component<Record<string, unknown>>, { target: document.body, props: { search } });
    flushSync();
    await settle();
    return b;
  }

  const tabs = () => [...document.querySelectorAll('[role="tab"]')].map((el) => el.textContent?.trim());

  it.each<[string, string, string, boolean]>([
    ['a saved host without a live session', '?win=host-settings&host=3', '', false],
    ['a new host', '?win=host-settings&new=1', 'sess-1', false],
    ['a saved host with a live session', '?win=host-settings&host=3', 'sess-1', true],
  ])('%s', async (_name, search, session, offered) => {
    const b = await openWindow(search, { 'App.GetSessionIDForHost': () => session });
    expect(tabs().includes('Shell integration')).toBe(offered);
    if (offered) expect(tabs().slice(-2)).toEqual(['Shell integration', 'Layouts…']);
    // Nothing is asked of the host until the tab is opened.
    expect(b.ops()).not.toContain('App.ShellIntegrationStatus');
  });

  it('the tab asks about the live session, and edits on the form survive a visit', async () => {
    const b = await openWindow('?win=host-settings&host=3', { 'App.GetSessionIDForHost': () => 'sess-7' });
    const name = () => byTestId<HTMLInputElement>('editor-name');
    name()!.value = 'web server';
    name()!.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    click('editor-tab-shellIntegration');
    await waitFor(() => byTestId('si-install'));
    expect(argsOf(b, 'App.ShellIntegrationStatus')).toEqual([['sess-7']]);
    expect(byTestId('editor-name')).toBeNull();
    expect(byTestId('editor-tab-shellIntegration')?.getAttribute('aria-selected')).toBe('true');
    expect(byTestId('editor-tab-connection')?.getAttribute('aria-selected')).toBe('false');
    click('editor-tab-connection');
    expect(name()?.value).toBe('web server');
    expect(byTestId('shell-integration')).toBeNull();
  });

  it('when the session ends the tab goes and the editor shows again', async () => {
    let session = 'sess-1';
    await openWindow('?win=host-settings&host=3', {
      'App.GetSessionIDForHost': () => session,
      'App.NotifyHostDisconnect': () => void (session = ''),
    });
    const port = byTestId<HTMLInputElement>('editor-port')!;
    port.value = '2200';
    port.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    click('editor-tab-shellIntegration');
    await waitFor(() => byTestId('si-status'));
    // The form's save stays at hand on the other tab.
    expect(text('editor-save')).toBe('Save & Disconnect');
    click('editor-save');
    await waitFor(() => !tabs().includes('Shell integration'));
    expect(byTestId('shell-integration')).toBeNull();
    expect(byTestId('editor-panel-connection')).not.toBeNull();
  });
});

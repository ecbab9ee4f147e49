// @vitest-environment jsdom
// The host-settings and new-connection windows driven through the editor's
// fields, against a fake backend.
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../../i18n';
import HostSettingsWindow from '../../../roots/HostSettingsWindow.svelte';
import type { Host, HostGroup, SSHKey } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import { toasts } from '../../stores/toastStore.svelte';
import { $testid, appError, fakeBridge, settingsHandlers, settle, waitFor, type FakeBridge, type Handler } from '../../../test-utils/fakeBridge';

const saved: Host = {
  id: 3,
  name: 'web',
  hostName: 'web.example',
  port: 22,
  username: 'me',
  authMethod: 'password',
  passwordHash: 'sealed-secret',
  useAgent: false,
  x11Forwarding: false,
  sortOrder: 2,
  createdAt: '2024-01-01T00:00:00Z',
  updatedAt: '2024-01-01T00:00:00Z',
};

const ops: HostGroup = { id: 5, name: 'Ops', sortOrder: 1, createdAt: '', updatedAt: '' };

function sshKey(name: string, privatePath: string, id = 0): SSHKey {
  return { id, name, privatePath, fingerprint: '', hasPassphrase: false, sortOrder: 0, createdAt: '', updatedAt: '' };
}

let root: Record<string, unknown> | null = null;
let closeSpy: ReturnType<typeof vi.spyOn>;
let errorSpy: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  closeSpy = vi.spyOn(window, 'close').mockImplementation(() => undefined);
  errorSpy = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  setBridge(fakeBridge());
  toasts.reset();
  setLocale('en');
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

/** Opens the window; a saved host's record is answered from `current` so saves can change it. */
async function open(search: string, extra: Record<string, Handler> = {}, host: Host = saved): Promise<FakeBridge> {
  let current: Host = structuredClone(host);
  const b = fakeBridge({
    ...settingsHandlers({}),
    'App.GetGroups': () => [ops],
    'App.GetSSHKeys': () => [],
    'App.ScanSSHKeys': () => [],
    'App.GetSessionIDForHost': () => '',
    'App.GetHost': (id) => (id === current.id ? current : null),
    'App.UpdateHost': (h) => {
      const next = h as Host;
      current = { ...next, passwordHash: next.passwordHash ? 'sealed-new' : current.passwordHash };
    },
    'App.ClearHostPassword': () => {
      current = { ...current, passwordHash: '' };
    },
    'App.CreateHost': (h) => ({ ...(h as Host), id: 42 }),
    ...extra,
  });
  setBridge(b);
  root = mount(HostSettingsWindow as unknown as Component<Record<string, unknown>>, { target: document.body, props: { search } });
  flushSync();
  await settle();
  return b;
}

const openNew = (extra: Record<string, Handler> = {}) => open('?win=host-settings&new=1', extra);
const openSaved = (extra: Record<string, Handler> = {}, host: Host = saved) => open('?win=host-settings&host=3', extra, host);

function type(testid: string, value: string): void {
  const el = $testid<HTMLInputElement>(testid);
  if (!el) throw new Error(`no ${testid}`);
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

function choose(testid: string, value: string): void {
  const el = $testid<HTMLSelectElement>(testid);
  if (!el) throw new Error(`no ${testid}`);
  el.value = value;
  el.dispatchEvent(new Event('change', { bubbles: true }));
  flushSync();
}

function click(testid: string): void {
  const el = $testid(testid);
  if (!el) throw new Error(`no ${testid}`);
  el.click();
  flushSync();
}

const text = (testid: string) => $testid(testid)?.textContent?.trim() ?? null;
const argsOf = (b: FakeBridge, op: string) => b.calls.filter((c) => c.op === op).map((c) => c.args);
const hostSent = (b: FakeBridge, op: 'App.CreateHost' | 'App.UpdateHost') => argsOf(b, op)[0]?.[0] as Host;

describe('new connection', () => {
  it('shows the connection tabs without "System", and the save button at once', async () => {
    const b = await openNew();
    const tabs = [...document.querySelectorAll('[role="tab"]')].map((el) => el.textContent?.trim());
    expect(tabs).toEqual(['Connection', 'Features', 'Appearance', 'Limits']);
    expect(text('editor-save')).toBe('Save');
    expect($testid<HTMLInputElement>('editor-port')?.value).toBe('22');
    expect(b.ops()).not.toContain('App.GetHost');
    expect(b.ops()).not.toContain('App.GetSessionIDForHost');
  });

  it('reports the first missing field beside the button and saves nothing', async () => {
    const b = await openNew();
    click('editor-save');
    expect(text('editor-problem')).toBe('Host is required.');
    type('editor-host', 'db.example');
    // The message follows the form once a save was tried.
    expect(text('editor-problem')).toBe('Username is required.');
    type('editor-username', 'admin');
    type('editor-port', '0');
    expect(text('editor-problem')).toBe('The port must be a whole number from 1 to 65535.');
    type('editor-port', '');
    expect(text('editor-problem')).toBe('The port must be a whole number from 1 to 65535.');
    choose('editor-auth', 'key');
    expect(text('editor-problem')).toBe('Please pick a key file for key-based auth.');
    click('editor-save');
    await settle();
    expect(b.ops()).not.toContain('App.CreateHost');
  });

  it('saves trimmed fields, announces the new host by id and closes the window', async () => {
    const b = await openNew();
    expect(text('editor-no-password')).toBe('No password entered — the connection will fail unless you use key or agent auth.');
    type('editor-host', '  db.example  ');
    type('editor-port', '2222');
    type('editor-username', ' admin ');
    type('editor-password', 'hunter2');
    expect($testid('editor-no-password')).toBeNull();
    expect($testid<HTMLInputElement>('editor-name')?.placeholder).toBe('admin@db.example');
    click('editor-save');
    await waitFor(() => closeSpy.mock.calls.length > 0);

    const sent = hostSent(b, 'App.CreateHost');
    expect(sent).toMatchObject({ id: 0, name: 'admin@db.example', hostName: 'db.example', port: 2222, username: 'admin', authMethod: 'password', passwordHash: 'hunter2' });
    expect(b.ops().filter((op) => /Host|Notify/.test(op) && op !== 'App.GetSessionIDForHost')).toEqual([
      'App.CreateHost',
      'App.NotifyHostsChanged',
      'App.NotifyHostCreated',
    ]);
    expect(argsOf(b, 'App.NotifyHostCreated')).toEqual([[42]]);
    expect(closeSpy).toHaveBeenCalledTimes(1);
  });

  it('a failed create is logged and keeps the window open with what was typed', async () => {
    const b = await openNew({ 'App.CreateHost': () => Promise.reject(appError('DB_001', 'disk full')) });
    type('editor-host', 'db.example');
    type('editor-username', 'admin');
    type('editor-password', 'hunter2');
    click('editor-save');
    await settle();
    expect(errorSpy).toHaveBeenCalled();
    expect(b.ops()).not.toContain('App.NotifyHostsChanged');
    expect(closeSpy).not.toHaveBeenCalled();
    expect($testid<HTMLInputElement>('editor-password')?.value).toBe('hunter2');
    expect(toasts.items).toEqual([]);
  });

  it('offers the registered keys, then the keys found here that are not registered', async () => {
    const b = await openNew({
      'App.GetSSHKeys': () => [sshKey('work', '/h/.ssh/work', 1)],
      'App.ScanSSHKeys': () => [sshKey('id_ed25519', '/h/.ssh/id_ed25519'), sshKey('work', '/h/.ssh/work')],
    });
    choose('editor-auth', 'key');
    const options = [...($testid<HTMLSelectElement>('editor-key')?.options ?? [])].map((o) => [o.value, o.textContent]);
    expect(options).toEqual([
      ['', '-- Select key --'],
      ['/h/.ssh/work', 'work'],
      ['/h/.ssh/id_ed25519', 'id_ed25519'],
    ]);
    type('editor-host', 'db.example');
    type('editor-username', 'admin');
    choose('editor-key', '/h/.ssh/id_ed25519');
    type('editor-passphrase', 'secret words');
    click('editor-save');
    await waitFor(() => closeSpy.mock.calls.length > 0);
    expect(hostSent(b, 'App.CreateHost')).toMatchObject({ authMethod: 'key', keyPath: '/h/.ssh/id_ed25519', passwordHash: 'secret words' });
  });

  it('a key list that cannot be read counts as empty', async () => {
    await openNew({
      'App.GetSSHKeys': () => Promise.reject(appError('DB_002', 'x')),
      'App.ScanSSHKeys': () => Promise.reject(new Error('open .ssh: no such file')),
    });
    choose('editor-auth', 'key');
    expect($testid<HTMLSelectElement>('editor-key')?.options.length).toBe(1);
  });
});

describe('existing host', () => {
  it('an untouched host offers no save button', async () => {
    await openSaved();
    expect($testid('connection-editor')).not.toBeNull();
    expect($testid('editor-save')).toBeNull();
    expect($testid<HTMLInputElement>('editor-host')?.value).toBe('web.example');
    expect($testid<HTMLInputElement>('editor-password')?.placeholder).toBe('(unchanged)');
  });

  it.each<[string, boolean, (b: FakeBridge) => void, string, boolean]>([
    ['only the colour, connected', true, () => click('editor-color-3fb950'), 'Save', false],
    ['the port, connected', true, () => type('editor-port', '2200'), 'Save & Disconnect', true],
    ['the user, connected', true, () => type('editor-username', 'root'), 'Save & Disconnect', true],
    ['a new password, connected', true, () => type('editor-password', 'new'), 'Save & Disconnect', true],
    ['the port, not connected', false, () => type('editor-port', '2200'), 'Save', false],
  ])('changing %s → "%s"', async (_name, connected, edit, label, warned) => {
    const b = await openSaved({ 'App.GetSessionIDForHost': () => (connected ? 'sess-1' : '') });
    edit(b);
    expect(text('editor-save')).toBe(label);
    expect(text('editor-critical-warning')).toBe(warned ? '⚠ Saving will disconnect the active session.' : null);
  });

  it('saving only the colour updates, announces and reloads without disconnecting', async () => {
    const b = await openSaved({ 'App.GetSessionIDForHost': () => 'sess-1' });
    click('editor-color-3fb950');
    click('editor-save');
    await waitFor(() => $testid('editor-save') === null);
    expect(hostSent(b, 'App.UpdateHost')).toMatchObject({ id: 3, color: '#3fb950', sortOrder: 2, createdAt: saved.createdAt });
    expect(hostSent(b, 'App.UpdateHost')).not.toHaveProperty('passwordHash');
    expect(b.ops()).not.toContain('App.NotifyHostDisconnect');
    expect(b.ops()).not.toContain('App.ClearHostPassword');
    expect(argsOf(b, 'App.GetHost')).toHaveLength(2);
    expect(closeSpy).not.toHaveBeenCalled();
  });

  it('"Save & Disconnect" saves, then asks the main window to drop the host and looks at the session again', async () => {
    let session = 'sess-1';
    const b = await openSaved({ 'App.GetSessionIDForHost': () => session, 'App.NotifyHostDisconnect': () => void (session = '') });
    type('editor-port', '2200');
    click('editor-save');
    await waitFor(() => argsOf(b, 'App.GetSessionIDForHost').length === 2);
    const order = b.ops().filter((op) => ['App.UpdateHost', 'App.NotifyHostsChanged', 'App.NotifyHostDisconnect'].includes(op));
    expect(order).toEqual(['App.UpdateHost', 'App.NotifyHostsChanged', 'App.NotifyHostDisconnect']);
    expect(argsOf(b, 'App.NotifyHostDisconnect')).toEqual([[3]]);
    expect(hostSent(b, 'App.UpdateHost').port).toBe(2200);
    await settle();
    // Saved and no longer connected: nothing left to save, no warning.
    expect($testid('editor-save')).toBeNull();
    expect($testid('editor-critical-warning')).toBeNull();
  });

  it('an empty password field on a host with a stored password leaves the secret alone', async () => {
    const b = await openSaved();
    type('editor-name', 'web server');
    click('editor-save');
    await waitFor(() => argsOf(b, 'App.UpdateHost').length === 1);
    await settle();
    const sent = hostSent(b, 'App.UpdateHost');
    expect(sent.name).toBe('web server');
    expect(sent).not.toHaveProperty('passwordHash');
    expect(b.ops()).not.toContain('App.ClearHostPassword');
  });

  it('a typed password is sent once; afterwards the field is "unchanged" again', async () => {
    const b = await openSaved();
    type('editor-password', 'n3w');
    click('editor-save');
    await waitFor(() => $testid('editor-save') === null);
    expect(hostSent(b, 'App.UpdateHost').passwordHash).toBe('n3w');
    expect($testid<HTMLInputElement>('editor-password')?.value).toBe('');
  });

  it('"Remove" arms forgetting the secret, which happens after the save; "Keep" disarms it', async () => {
    const b = await openSaved();
    click('editor-secret-remove');
    expect(text('editor-secret-armed')).toBe('will be removed on save');
    expect(text('editor-save')).toBe('Save');
    click('editor-secret-keep');
    expect($testid('editor-secret-armed')).toBeNull();
    expect($testid('editor-save')).toBeNull();

    click('editor-secret-remove');
    click('editor-save');
    await waitFor(() => argsOf(b, 'App.ClearHostPassword').length === 1);
    await settle();
    expect(argsOf(b, 'App.ClearHostPassword')).toEqual([[3]]);
    expect(hostSent(b, 'App.UpdateHost')).not.toHaveProperty('passwordHash');
    const order = b.ops().filter((op) => ['App.UpdateHost', 'App.ClearHostPassword', 'App.NotifyHostsChanged'].includes(op));
    expect(order).toEqual(['App.UpdateHost', 'App.ClearHostPassword', 'App.NotifyHostsChanged']);
    // Reloaded without a stored secret: no remove button, no placeholder.
    expect($testid('editor-secret')).toBeNull();
    expect($testid<HTMLInputElement>('editor-password')?.placeholder).toBe('');
  });

  it('a failed update is only logged; the edit stays', async () => {
    const b = await openSaved({ 'App.UpdateHost': () => Promise.reject(appError('DB_001', 'read-only')) });
    type('editor-port', '2200');
    click('editor-save');
    await settle();
    expect(errorSpy).toHaveBeenCalled();
    expect(b.ops()).not.toContain('App.NotifyHostsChanged');
    expect($testid<HTMLInputElement>('editor-port')?.value).toBe('2200');
    expect(text('editor-save')).toBe('Save');
    expect(toasts.items).toEqual([]);
  });

  it('a host that is gone says so', async () => {
    await open('?win=host-settings&host=77');
    expect(text('host-settings-gone')).toBe('This connection no longer exists.');
    expect($testid('connection-editor')).toBeNull();
  });
});

describe('new group', () => {
  it('creates the group inline and picks it', async () => {
    const b = await openSaved({ 'App.CreateGroup': (name) => ({ id: 9, name, sortOrder: 2, createdAt: '', updatedAt: '' }) });
    const groupValues = () => [...($testid<HTMLSelectElement>('editor-group')?.options ?? [])].map((o) => o.textContent);
    expect(groupValues()).toEqual(['— none —', 'Ops', 'New group…']);
    choose('editor-group', 'new');
    expect($testid('editor-new-group')).not.toBeNull();
    expect(($testid('editor-group-create') as HTMLButtonElement).disabled).toBe(true);
    type('editor-group-name', '  Servers ');
    click('editor-group-create');
    await waitFor(() => $testid('editor-new-group') === null);
    expect(argsOf(b, 'App.CreateGroup')).toEqual([['Servers']]);
    expect(groupValues()).toEqual(['— none —', 'Ops', 'Servers', 'New group…']);
    expect($testid<HTMLSelectElement>('editor-group')?.value).toBe('9');
    click('editor-save');
    await waitFor(() => argsOf(b, 'App.UpdateHost').length === 1);
    expect(hostSent(b, 'App.UpdateHost').groupId).toBe(9);
  });

  it('a name that exists already selects that group without listing it twice', async () => {
    await openSaved({ 'App.CreateGroup': () => ops });
    choose('editor-group', 'new');
    type('editor-group-name', 'ops');
    click('editor-group-create');
    await waitFor(() => $testid('editor-new-group') === null);
    expect($testid<HTMLSelectElement>('editor-group')?.value).toBe('5');
    expect([...($testid<HTMLSelectElement>('editor-group')?.options ?? [])].filter((o) => o.value === '5')).toHaveLength(1);
  });

  it('a failed create keeps the field open with the name; "Cancel" returns to the group held', async () => {
    await openSaved({ 'App.CreateGroup': () => Promise.reject(appError('DB_001', 'a group needs a name')) });
    choose('editor-group', '5');
    choose('editor-group', 'new');
    type('editor-group-name', 'Servers');
    click('editor-group-create');
    await waitFor(() => $testid('editor-group-error'));
    expect($testid<HTMLInputElement>('editor-group-name')?.value).toBe('Servers');
    expect(text('editor-group-error')).toContain('a group needs a name');
    click('editor-group-cancel');
    expect($testid('editor-new-group')).toBeNull();
    expect($testid<HTMLSelectElement>('editor-group')?.value).toBe('5');
  });
});

describe('system scan', () => {
  const facts: Partial<Host> = { cachedOs: 'Debian GNU/Linux 12', cachedOsFamily: 'linux', cachedShell: 'bash', cachedArch: 'x86_64', cachedTmux: 'yes' };
  const result = {
    status: 'ok',
    fingerprint: '',
    previousFingerprint: '',
    hostname: 'web-01',
    os: 'Debian GNU/Linux 12',
    osFamily: 'linux',
    arch: 'x86_64',
    shell: 'bash',
    kernel: '6.1.0',
    tmuxInstalled: 'yes',
    sftpSupported: 'yes',
    machineId: '',
  };
  const shown = (testid: string) => $testid(testid)?.querySelector('[data-shown]')?.textContent?.trim() ?? null;

  /** A backend whose scan answers from a list (the last answer repeats) and stores its facts on success. */
  async function scanning(list: unknown[], extra: Record<string, Handler> = {}) {
    let current: Host = structuredClone(saved);
    let n = 0;
    const b = await openSaved({
      'App.GetHost': () => current,
      'App.ScanRemoteSystem': () => {
        const a = list[Math.min(n++, list.length - 1)];
        if (a instanceof Error) return Promise.reject(a);
        current = { ...current, ...facts };
        return a;
      },
      ...extra,
    });
    click('editor-tab-system');
    return b;
  }

  it('an unscanned host says why to scan; a password it lacks is asked for, held, and the scan repeats', async () => {
    const b = await scanning([appError('AUTH_006', 'scan of me@web.example with no password'), result]);
    expect(text('editor-system-unscanned')).toContain('Run a scan to detect OS, shell and architecture. Required before connecting or monitoring.');
    expect(shown('editor-scan')).toBe('Scan System');
    click('editor-scan');
    expect(shown('editor-scan')).toBe('Scanning…');
    await waitFor(() => $testid('password-prompt'));
    type('password-prompt-input', 'pw1');
    $testid<HTMLInputElement>('password-prompt-input')?.form?.requestSubmit();
    await waitFor(() => $testid('editor-system-facts'));
    expect(argsOf(b, 'App.RememberHostPassword')).toEqual([[{ HostID: 3, Host: 'web.example', Port: 22, Username: 'me' }, 'pw1']]);
    expect(text('editor-system-facts')).toContain('Debian GNU/Linux 12');
    expect(shown('editor-scan')).toBe('Refresh system info');
    expect($testid('editor-scan-error')).toBeNull();
  });

  it('a changed host key is asked about inline and trusted under the address on the form', async () => {
    const changed = { ...result, status: 'host_key_changed', fingerprint: 'SHA256:new', previousFingerprint: 'SHA256:old' };
    const b = await scanning([changed, result]);
    click('editor-tab-connection');
    type('editor-host', 'web2.example');
    type('editor-port', '2200');
    click('editor-tab-system');
    click('editor-scan');
    await waitFor(() => $testid('hostkey-prompt'));
    expect(text('hostkey-previous-fingerprint')).toBe('SHA256:old');
    expect(text('hostkey-fingerprint')).toBe('SHA256:new');
    click('hostkey-trust');
    await waitFor(() => $testid('editor-system-facts'));
    expect(argsOf(b, 'App.AcceptHostKey')).toEqual([['web2.example', 2200, 'SHA256:new']]);
    // The edits are still on the form.
    click('editor-tab-connection');
    expect($testid<HTMLInputElement>('editor-host')?.value).toBe('web2.example');
  });

  it('rejecting the key drops the question without an error', async () => {
    const b = await scanning([{ ...result, status: 'unknown_host', fingerprint: 'SHA256:k' }]);
    click('editor-scan');
    await waitFor(() => $testid('hostkey-prompt'));
    click('hostkey-reject');
    await settle();
    expect($testid('hostkey-prompt')).toBeNull();
    expect($testid('editor-scan-error')).toBeNull();
    expect(b.ops()).not.toContain('App.AcceptHostKey');
    expect(shown('editor-scan')).toBe('Scan System');
  });

  it('any other failure shows under the button', async () => {
    await scanning([appError('SSH_006', 'no such host')]);
    click('editor-scan');
    const error = await waitFor(() => $testid('editor-scan-error'));
    expect(error.textContent).toContain('(no such host)');
    expect($testid<HTMLButtonElement>('editor-scan')?.disabled).toBe(false);
  });
});

describe('delete', () => {
  it('asks first; confirming deletes, announces and closes the window', async () => {
    const b = await openSaved();
    click('editor-tab-system');
    expect($testid('editor-system-unscanned')?.querySelector('strong')?.textContent).toBe('System not yet scanned');
    click('editor-delete');
    expect(text('editor-delete-confirm')).toContain('Permanently delete "web"? This cannot be undone.');
    click('editor-delete-confirm-cancel');
    expect($testid('editor-delete-confirm')).toBeNull();
    expect(b.ops()).not.toContain('App.DeleteHost');

    click('editor-delete');
    click('editor-delete-confirm-confirm');
    await waitFor(() => closeSpy.mock.calls.length > 0);
    expect(argsOf(b, 'App.DeleteHost')).toEqual([[3]]);
    const order = b.ops().filter((op) => ['App.DeleteHost', 'App.NotifyHostsChanged'].includes(op));
    expect(order).toEqual(['App.DeleteHost', 'App.NotifyHostsChanged']);
  });

  it('a failed delete is logged and the window stays', async () => {
    const b = await openSaved({ 'App.DeleteHost': () => Promise.reject(appError('DB_002', 'locked')) });
    click('editor-tab-system');
    click('editor-delete');
    click('editor-delete-confirm-confirm');
    await settle();
    expect(errorSpy).toHaveBeenCalled();
    expect(b.ops()).not.toContain('App.NotifyHostsChanged');
    expect(closeSpy).not.toHaveBeenCalled();
  });
});

// @vitest-environment jsdom
// The editor on its own: fields, pickers and when the form is reset.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../../i18n';
import type { AgentStatus, Host } from '../../bridge/models';
import type { HostFormData } from '../../hosts/hostForm';
import { $testid as byTestId } from '../../../test-utils/fakeBridge';
import ConnectionEditor from './ConnectionEditor.svelte';

const saved: Host = {
  id: 3,
  name: 'web',
  hostName: 'web.example',
  port: 22,
  username: 'me',
  authMethod: 'password',
  useAgent: false,
  x11Forwarding: false,
  sortOrder: 0,
  createdAt: '2024-01-01T00:00:00Z',
  updatedAt: '2024-01-01T00:00:00Z',
};

let root: Record<string, unknown> | null = null;

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  setLocale('en');
  document.body.innerHTML = '';
});

interface EditorProps {
  host: Host | null;
  agentStatus: AgentStatus | null;
  connected: boolean;
}

function show(initial: Partial<EditorProps> = {}) {
  const props = $state<EditorProps>({ host: null, agentStatus: null, connected: false, ...initial });
  const onsave = vi.fn<(form: HostFormData, disconnect: boolean) => Promise<boolean>>(async () => true);
  root = mount(ConnectionEditor, {
    target: document.body,
    props: {
      get host() {
        return props.host;
      },
      get agentStatus() {
        return props.agentStatus;
      },
      get connected() {
        return props.connected;
      },
      groups: [],
      keys: [],
      onsave,
    },
  });
  flushSync();
  return { props, onsave };
}

function type(testid: string, value: string): void {
  const el = byTestId<HTMLInputElement>(testid);
  if (!el) throw new Error(`no ${testid}`);
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

function change(testid: string, value: string): void {
  const el = byTestId<HTMLInputElement | HTMLSelectElement>(testid);
  if (!el) throw new Error(`no ${testid}`);
  el.value = value;
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
  flushSync();
}

function click(testid: string): void {
  byTestId(testid)?.click();
  flushSync();
}

async function saveAndTakeForm(onsave: ReturnType<typeof show>['onsave']): Promise<HostFormData> {
  click('editor-save');
  await Promise.resolve();
  const call = onsave.mock.calls.at(-1);
  if (!call) throw new Error('not saved');
  return call[0];
}

describe('agent choice', () => {
  const agentOption = () => [...(byTestId<HTMLSelectElement>('editor-auth')?.options ?? [])].find((o) => o.value === 'agent');

  it.each<[string, AgentStatus | null, boolean, string | null]>([
    ['unknown', null, false, null],
    ['available', { available: true, reason: '', keys: 2, socket: '/tmp/a' }, false, null],
    ['no keys', { available: false, reason: 'no_keys', keys: 0, socket: '/tmp/a' }, true, 'The SSH agent holds no keys.'],
    ['no socket', { available: false, reason: 'no_socket', keys: 0, socket: '' }, true, 'No SSH agent is running on this machine.'],
  ])('%s', (_name, agentStatus, disabled, reason) => {
    show({ agentStatus });
    expect(agentOption()?.disabled).toBe(disabled);
    const hint = byTestId('editor-auth')?.closest('.field')?.querySelector('.hint')?.textContent ?? null;
    expect(hint).toBe(reason);
  });

  it('choosing the agent hides the secret fields and sends useAgent', async () => {
    const { onsave } = show();
    type('editor-host', 'h');
    type('editor-username', 'u');
    change('editor-auth', 'agent');
    expect(byTestId('editor-password')).toBeNull();
    expect(byTestId('editor-no-password')).toBeNull();
    const form = await saveAndTakeForm(onsave);
    expect(form).toMatchObject({ authMethod: 'agent', useAgent: true });
  });
});

describe('form lifetime', () => {
  it('a reload of the same host keeps the edits; another host resets the form', () => {
    const { props } = show({ host: saved });
    type('editor-port', '2200');
    props.host = { ...saved, updatedAt: '2024-02-02T00:00:00Z' };
    flushSync();
    expect(byTestId<HTMLInputElement>('editor-port')?.value).toBe('2200');
    props.host = { ...saved, id: 4, port: 2022 };
    flushSync();
    expect(byTestId<HTMLInputElement>('editor-port')?.value).toBe('2022');
    expect(byTestId('editor-save')).toBeNull();
  });

  it('a typed secret or armed removal makes the save pending; the remove button needs a stored secret', () => {
    const { props } = show({ host: saved });
    expect(byTestId('editor-secret-remove')).toBeNull();
    props.host = { ...saved, id: 5, passwordHash: 'sealed' };
    flushSync();
    click('editor-secret-remove');
    expect(byTestId('editor-save')).not.toBeNull();
    expect((byTestId('editor-password') as HTMLInputElement).disabled).toBe(true);
  });
});

describe('other tabs', () => {
  it('a saved host gets the System tab; its scan facts show as badges', () => {
    show({
      host: { ...saved, cachedOs: 'Ubuntu 24.04', cachedShell: 'bash', cachedArch: 'x86_64', cachedTmux: 'yes', cachedSftp: 'no' },
    });
    click('editor-tab-system');
    const facts = byTestId('editor-system-facts')?.textContent ?? '';
    for (const part of ['Ubuntu 24.04', 'Shell: bash', 'Architecture: x86_64', 'tmux: yes', 'SFTP: no']) expect(facts).toContain(part);
  });

  it('features: the flags, the restore mode and the interval steps reach the form', async () => {
    const { onsave } = show();
    type('editor-host', 'h');
    type('editor-username', 'u');
    click('editor-tab-features');
    click('editor-autoconnect');
    click('editor-x11');
    change('editor-restore-mode', 'none');
    click('editor-monitoring');
    change('editor-monitor-interval', '3');
    expect(byTestId('editor-monitor-interval')?.closest('.field')?.querySelector('label')?.textContent).toContain('15 min');
    click('editor-docker');
    expect(byTestId('editor-docker-socket')).toBeNull();
    const form = await saveAndTakeForm(onsave);
    expect(form).toMatchObject({
      autoConnect: true,
      x11Forwarding: true,
      autoRestoreMode: 'none',
      restoreWorkspaceOnConnect: false,
      monitoringEnabled: true,
      monitoringIntervalS: 900,
      dockerEnabled: false,
      tmuxEnabled: true,
    });
  });

  it('a host whose last scan found no tmux cannot turn protected shells on', () => {
    show({ host: { ...saved, cachedTmux: 'no' } });
    click('editor-tab-features');
    expect((byTestId('editor-tmux') as HTMLInputElement).disabled).toBe(true);
    expect(byTestId('editor-tmux-missing')?.textContent).toBe('Disabled — the last system scan did not find tmux on the remote host.');
  });

  it('a stored interval shows on the first step not below it', () => {
    show({ host: { ...saved, monitoringEnabled: true, monitoringIntervalS: 120 } });
    click('editor-tab-features');
    expect(byTestId<HTMLInputElement>('editor-monitor-interval')?.value).toBe('2');
  });

  it('appearance: schemes, font size and mode reach the form', async () => {
    const { onsave } = show();
    type('editor-host', 'h');
    type('editor-username', 'u');
    click('editor-tab-appearance');
    const first = (id: string) => byTestId<HTMLSelectElement>(id)?.options[0]?.textContent;
    expect([first('editor-theme'), first('editor-theme-light'), first('editor-font-size'), first('editor-behavior')]).toEqual([
      '— Global default —',
      'Same as dark',
      '— Default —',
      '— Global default —',
    ]);
    change('editor-theme', 'Dracula');
    change('editor-font-size', '16');
    change('editor-behavior', 'linuxStyle');
    const form = await saveAndTakeForm(onsave);
    expect(form).toMatchObject({ theme: 'Dracula', themeLight: '', fontSize: 16, terminalBehavior: 'linuxStyle' });
  });

  it('limits: kept in range, scrollback rounded to 500 when the field is left', async () => {
    const { onsave } = show();
    type('editor-host', 'h');
    type('editor-username', 'u');
    click('editor-tab-limits');
    expect(byTestId<HTMLInputElement>('editor-maxTerminals')?.placeholder).toBe('8');
    type('editor-sftpMaxTextKB', '99999');
    type('editor-maxTerminals', '30');
    change('editor-scrollback', '12345');
    const form = await saveAndTakeForm(onsave);
    expect(form).toMatchObject({ sftpMaxTextKB: 32768, maxTerminals: 20, scrollback: 12500 });
  });
});

// @vitest-environment jsdom
// The settings window's tabs on a fake backend: what each shows, what each
// change stores and what each failure says.
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLocale, translate } from '../../../i18n';
import SettingsWindow from '../../../roots/SettingsWindow.svelte';
import { $all, $testid, appError, fakeBridge, settingsHandlers, settle, waitFor, type FakeBridge, type Handler } from '../../../test-utils/fakeBridge';
import type { AppKeyStatus, ConnectionReport, HostImportPreview } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import type { Timers } from '../../connection/timers';
import { defaultThemeSettings, themeStore } from '../../stores/themeStore.svelte';
import { DEFAULT_ENABLED_SCHEMES, SCHEMES } from '../../themes/schemes';
import AboutTab from './AboutTab.svelte';
import HostListTab from './HostListTab.svelte';
import type { HostExchangeDeps } from './hostExchange';
import ReportTab from './ReportTab.svelte';
import SecurityTab from './SecurityTab.svelte';
import SftpTab from './SftpTab.svelte';
import SshKeyTab from './SshKeyTab.svelte';
import { SETTINGS_TABS } from './tabs';
import TerminalTab from './TerminalTab.svelte';
import { MAX_ENABLED } from './themePicks';
import ThemesTab from './ThemesTab.svelte';
import { SITE } from './siteLinks';

const en = (key: string, values?: Record<string, string | number>) => translate('en', key, values);

let root: Record<string, unknown> | null = null;

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  setBridge(fakeBridge());
  themeStore.settings = defaultThemeSettings();
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

async function show<P extends Record<string, unknown>>(view: Component<P>, handlers: Record<string, Handler>, props?: P): Promise<FakeBridge> {
  setLocale('en');
  const b = fakeBridge(handlers);
  setBridge(b);
  root = mount(view as Component<Record<string, unknown>>, { target: document.body, props: (props ?? {}) as Record<string, unknown> });
  await settle();
  return b;
}

/** Timers run by hand: `advance(ms)` runs what is due. */
function manualTimers(): Timers & { advance(ms: number): void } {
  let now = 0;
  let next = 0;
  const due = new Map<number, { at: number; fn: () => void }>();
  return {
    setTimeout: (fn, ms) => {
      due.set(++next, { at: now + ms, fn });
      return next;
    },
    clearTimeout: (h) => void due.delete(h as number),
    advance(ms) {
      now += ms;
      for (const [h, { at, fn }] of [...due].sort((a, b) => a[1].at - b[1].at)) {
        if (at <= now) {
          due.delete(h);
          fn();
        }
      }
      flushSync();
    },
  };
}

function type(id: string, value: string): void {
  const input = $testid<HTMLInputElement>(id)!;
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  input.dispatchEvent(new Event('change', { bubbles: true }));
  flushSync();
}

const click = (id: string, root: ParentNode = document) => {
  $testid(id, root)!.click();
  flushSync();
};
const text = (id: string) => $testid(id)?.textContent?.trim() ?? null;
const setCalls = (b: FakeBridge) => b.calls.filter((c) => c.op === 'App.SetSetting').map((c) => c.args);

describe('the settings window', () => {
  it('lists the nine tabs in order, opens on the first and shows each one', async () => {
    await show(SettingsWindow as unknown as Component<Record<string, unknown>>, {
      ...settingsHandlers({}),
      'App.GetConnectionLogState': () => ({ enabled: false, entries: 0 }),
      'App.GetAppKeyStatus': () => ({ exists: false, fingerprint: '', publicKeyLine: '', privatePath: '', publicPath: '' }),
    });
    const tabs = $all('settings-tab-security').concat(SETTINGS_TABS.slice(1).flatMap((tab) => $all(`settings-tab-${tab.id}`)));
    expect(tabs.map((el) => el.textContent?.trim())).toEqual(['Security', 'Themes', 'Language', 'Terminal', 'SFTP', 'SSH Key', 'Host list', 'Report', 'About']);
    expect($testid('security-tab')).not.toBeNull();
    const panels: Record<string, string> = {
      security: 'security-tab',
      themes: 'themes-tab',
      language: 'language-tab',
      terminal: 'terminal-tab',
      sftp: 'sftp-tab',
      sshkey: 'sshkey-tab',
      hosts: 'hostlist-tab',
      connlog: 'connlog-tab',
      about: 'about-tab',
    };
    for (const tab of SETTINGS_TABS) {
      click(`settings-tab-${tab.id}`);
      await settle();
      expect($testid(panels[tab.id]!), tab.id).not.toBeNull();
      expect($testid(`settings-tab-${tab.id}`)?.getAttribute('aria-selected')).toBe('true');
    }
  });
});

describe('the Security tab', () => {
  /** A backend holding one master password ('' = none). */
  function vault(initial: string) {
    const state = { password: initial };
    const handlers: Record<string, Handler> = {
      ...settingsHandlers({}),
      'App.HasMasterPassword': () => state.password !== '',
      'App.SetMasterPassword': (current, next) => {
        if (state.password !== '' && current !== state.password) throw appError('SYS_000', 'current password is incorrect');
        state.password = next as string;
      },
    };
    return { state, handlers };
  }

  function fill(fields: { current?: string; next?: string; confirm?: string }): void {
    if (fields.current !== undefined) type('master-current', fields.current);
    if (fields.next !== undefined) type('master-new', fields.next);
    if (fields.confirm !== undefined) type('master-confirm', fields.confirm);
  }

  it.each<[string, string, { current?: string; next?: string; confirm?: string }, 'master-save' | 'master-remove', string, string, boolean]>([
    ['set with an empty password', '', { next: '', confirm: '' }, 'master-save', 'New password cannot be empty.', '', false],
    ['set with a different confirmation', '', { next: 'a', confirm: 'b' }, 'master-save', 'Passwords do not match.', '', false],
    ['set for the first time', '', { next: 'pw', confirm: 'pw' }, 'master-save', 'Master password set.', 'pw', true],
    ['change with the right current one', 'old', { current: 'old', next: 'new', confirm: 'new' }, 'master-save', 'Password changed.', 'new', true],
    ['change with a wrong current one', 'old', { current: 'nope', next: 'new', confirm: 'new' }, 'master-save', 'current password is incorrect', 'old', true],
    ['remove with a wrong current one', 'old', { current: 'nope' }, 'master-remove', 'current password is incorrect', 'old', true],
    ['remove with the right current one', 'old', { current: 'old' }, 'master-remove', 'Master password removed.', '', false],
  ])('%s', async (_, initial, fields, button, message, stored, setAfter) => {
    const { state, handlers } = vault(initial);
    const b = await show(SecurityTab, handlers);
    expect(text('master-state')).toBe(initial ? en('settings.masterSet') : en('settings.masterNotSet'));
    expect($testid('master-current') === null).toBe(initial === '');
    expect($testid('master-remove') === null).toBe(initial === '');
    fill(fields);
    click(button);
    await settle();
    expect(text('master-message')).toBe(message);
    expect(state.password).toBe(stored);
    expect($testid('master-state')?.getAttribute('data-set')).toBe(String(setAfter));
    // Checks that fail before the call never reach the backend.
    if (message === 'New password cannot be empty.' || message === 'Passwords do not match.') expect(b.ops()).not.toContain('App.SetMasterPassword');
    // Success clears the fields.
    if ($testid('master-message')?.getAttribute('data-ok') === 'true') expect($testid<HTMLInputElement>('master-new')?.value).toBe('');
  });

  it('a failure without words says that setting failed', async () => {
    const { handlers } = vault('');
    await show(SecurityTab, { ...handlers, 'App.SetMasterPassword': () => Promise.reject(new Error('')) });
    fill({ next: 'x', confirm: 'x' });
    click('master-save');
    await settle();
    expect(text('master-message')).toBe('Failed to set password.');
  });

  it('the post-quantum indicator stores "0" and "1"', async () => {
    const settings: Record<string, string> = {};
    await show(SecurityTab, { ...vault('').handlers, ...settingsHandlers(settings) });
    expect($testid<HTMLInputElement>('pq-indicator')?.checked).toBe(true);
    click('pq-indicator');
    await settle();
    expect(settings.pq_indicator).toBe('0');
    click('pq-indicator');
    await settle();
    expect(settings.pq_indicator).toBe('1');
  });
});

describe('the Themes tab', () => {
  const row = (name: string) => document.querySelector<HTMLElement>(`[data-testid="theme-row"][data-scheme="${name}"]`)!;
  const box = (name: string) => row(name).querySelector<HTMLInputElement>('[data-testid="theme-toggle"]')!;

  it('unticking the scheme of both slots moves both to the first enabled one and saves list, dark, light', async () => {
    const settings: Record<string, string> = { theme_default_dark: 'Dracula', theme_default_light: 'Dracula' };
    const b = await show(ThemesTab, settingsHandlers(settings));
    expect(text('themes-count')).toBe(`12/${MAX_ENABLED} selected`);
    expect([...row('Dracula').querySelectorAll('.badge')].map((e) => e.textContent?.trim())).toEqual(['dark', 'light']);
    b.calls.length = 0;
    box('Dracula').click();
    await settle();
    const enabled = DEFAULT_ENABLED_SCHEMES.filter((n) => n !== 'Dracula');
    expect(setCalls(b)).toEqual([
      ['theme_enabled', JSON.stringify(enabled)],
      ['theme_default_dark', 'Veyra_Dark'],
      ['theme_default_light', 'Veyra_Dark'],
    ]);
    expect(themeStore.settings).toMatchObject({ darkTheme: 'Veyra_Dark', lightTheme: 'Veyra_Dark' });
  });

  it('a twenty-first scheme cannot be ticked until another is unticked', async () => {
    const all = [...SCHEMES.keys()];
    const twenty = all.slice(0, MAX_ENABLED);
    const other = all[MAX_ENABLED]!;
    await show(ThemesTab, settingsHandlers({ theme_enabled: JSON.stringify(twenty) }));
    expect(text('themes-count')).toBe(`${MAX_ENABLED}/${MAX_ENABLED} selected`);
    expect(box(other).disabled).toBe(true);
    expect(box(twenty[5]!).disabled).toBe(false);
    box(twenty[5]!).click();
    await settle();
    expect(box(other).disabled).toBe(false);
  });

  it('the search filters the catalogue; "Use for light" sets the light slot; the preview follows the slot focused', async () => {
    const settings: Record<string, string> = {};
    await show(ThemesTab, settingsHandlers(settings));
    type('themes-search', 'monokai');
    expect($all('theme-row').map((r) => r.getAttribute('data-scheme')).every((n) => n!.toLowerCase().includes('monokai'))).toBe(true);
    $testid('theme-slot-dark')!.dispatchEvent(new FocusEvent('focus'));
    flushSync();
    expect($testid('theme-preview')?.getAttribute('data-scheme')).toBe('Veyra_Dark');
    click('theme-use-light', row('Monokai_Vivid'));
    await settle();
    expect(settings.theme_default_light).toBe('Monokai_Vivid');
    expect($testid('theme-preview')?.getAttribute('data-scheme')).toBe('Monokai_Vivid');
  });
});

describe('the Terminal tab', () => {
  it('stores the mode, the badges, the switches and the cap; the tmux mouse reaches running sessions', async () => {
    const settings: Record<string, string> = {};
    const b = await show(TerminalTab, { ...settingsHandlers(settings), 'App.ShellIntegrationSnippet': (shell) => `# ${shell as string} snippet` });
    expect($testid('behavior-card-menu')?.getAttribute('aria-checked')).toBe('true');
    click('behavior-card-linuxStyle');
    click('show-mux-badge');
    click('link-ctrl-click');
    click('extended-keys');
    click('paste-warn');
    expect($testid('tmux-mouse-overrides')).toBeNull();
    click('tmux-mouse');
    await settle();
    expect($testid('tmux-mouse-overrides')).not.toBeNull();
    type('max-terminals', '25');
    await settle();
    expect(settings).toMatchObject({
      terminal_behavior: 'linuxStyle',
      show_mux_badge: '1',
      link_ctrl_click: '0',
      extended_keys: '0',
      paste_warn_multiline: '0',
      tmux_mouse: '1',
      max_terminals_default: '20',
    });
    expect($testid<HTMLInputElement>('max-terminals')?.value).toBe('20');
    expect(b.calls.filter((c) => c.op === 'App.TmuxApplyMouse').map((c) => c.args)).toEqual([[true]]);
    type('max-terminals', '');
    await settle();
    expect(settings.max_terminals_default).toBe('0');
    expect([text('snippet-bash'), text('snippet-zsh')]).toEqual(['# bash snippet', '# zsh snippet']);
  });

  it.each<[string, boolean, string]>([
    ['a copy that landed', true, '✓ Copied — paste into your dotfile'],
    ['a copy that failed', false, '⚠ Copy failed — select the snippet manually.'],
  ])('%s shows its note for 4000 ms', async (_, works, note) => {
    const timers = manualTimers();
    const copied: string[] = [];
    const clipboard = {
      readText: async () => '',
      writeText: async (s: string) => {
        if (!works) throw new Error('denied');
        copied.push(s);
      },
    };
    await show(TerminalTab, { ...settingsHandlers({}), 'App.ShellIntegrationSnippet': (shell) => `# ${shell as string}` }, { clipboard: () => clipboard, timers });
    click('snippet-copy-zsh');
    await settle();
    expect(text('snippet-note')).toBe(note);
    expect(copied).toEqual(works ? ['# zsh'] : []);
    timers.advance(3999);
    expect($testid('snippet-note')).not.toBeNull();
    timers.advance(1);
    expect($testid('snippet-note')).toBeNull();
  });

  it('a snippet the backend cannot give stays empty', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await show(TerminalTab, { ...settingsHandlers({}), 'App.ShellIntegrationSnippet': () => Promise.reject(appError('SYS_000', 'no')) });
    expect([text('snippet-bash'), text('snippet-zsh')]).toEqual(['', '']);
  });
});

describe('the SFTP tab', () => {
  it.each<[Record<string, string>, [string, string]]>([
    [{}, ['512', '20']],
    [{ sftp_max_text_kb: '0', sftp_max_image_mb: 'x' }, ['512', '20']],
    [{ sftp_max_text_kb: '100000', sftp_max_image_mb: '64' }, ['32768', '32']],
    [{ sftp_max_text_kb: '2048', sftp_max_image_mb: '5' }, ['2048', '5']],
  ])('stored %j shows %j', async (stored, shown) => {
    await show(SftpTab, settingsHandlers(stored), { timers: manualTimers() });
    expect([$testid<HTMLInputElement>('sftp-max-text')!.value, $testid<HTMLInputElement>('sftp-max-image')!.value]).toEqual(shown);
  });

  it('typing saves 400 ms after the last key, text limit then image limit, and says so for 1500 ms', async () => {
    const timers = manualTimers();
    const settings: Record<string, string> = {};
    const b = await show(SftpTab, settingsHandlers(settings), { timers });
    type('sftp-max-text', '1');
    timers.advance(300);
    type('sftp-max-text', '0');
    timers.advance(399);
    expect(setCalls(b)).toEqual([]);
    timers.advance(1);
    await settle();
    expect(setCalls(b)).toEqual([
      ['sftp_max_text_kb', '0'],
      ['sftp_max_image_mb', '20'],
    ]);
    expect(text('sftp-saved')).toBe('Saved ✓');
    timers.advance(1500);
    expect($testid('sftp-saved')).toBeNull();
  });
});

describe('the SSH Key tab', () => {
  const KEY: AppKeyStatus = {
    exists: true,
    fingerprint: 'SHA256:abc',
    publicKeyLine: 'ssh-ed25519 AAAAC3Nza korvane',
    privatePath: '/home/ann/.config/korvane/korvane-ed25519',
    publicPath: '/home/ann/.config/korvane/korvane-ed25519.pub',
  };
  const NONE: AppKeyStatus = { exists: false, fingerprint: '', publicKeyLine: '', privatePath: '', publicPath: '' };

  it('without a key offers to make one, then shows it', async () => {
    await show(SshKeyTab, { 'App.GetAppKeyStatus': () => NONE, 'App.GenerateAppKey': () => KEY });
    expect(text('appkey-none')).toBe('No key configured');
    click('appkey-generate');
    await settle();
    expect([text('appkey-type'), text('appkey-fingerprint'), text('appkey-public')]).toEqual(['Ed25519', 'SHA256:abc', KEY.publicKeyLine]);
  });

  it('a failed generation shows its reason', async () => {
    await show(SshKeyTab, { 'App.GetAppKeyStatus': () => NONE, 'App.GenerateAppKey': () => Promise.reject(appError('KEY_003', 'disk full')) });
    click('appkey-generate');
    await settle();
    expect(text('appkey-failure')).toContain('disk full');
  });

  it.each<[string, boolean, string | null]>([
    ['copying shows "✓ Copied" for 2000 ms', true, null],
    ['a clipboard that refuses says so', false, 'Clipboard unavailable'],
  ])('%s', async (_, works, failure) => {
    const timers = manualTimers();
    const copy = vi.fn(async () => {
      if (!works) throw new Error('denied');
    });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await show(SshKeyTab, { 'App.GetAppKeyStatus': () => KEY }, { copy, timers });
    click('appkey-copy');
    await settle();
    expect(copy).toHaveBeenCalledWith(KEY.publicKeyLine);
    expect(text('appkey-failure')).toBe(failure);
    const label = () => $testid('appkey-copy')?.querySelector('[data-shown]')?.textContent?.trim();
    expect(label()).toBe(works ? '✓ Copied' : 'Copy public key');
    timers.advance(1999);
    expect(label()).toBe(works ? '✓ Copied' : 'Copy public key');
    timers.advance(1);
    expect(label()).toBe('Copy public key');
  });

  it('"Save private key…" downloads both halves in a browser', async () => {
    const download = vi.fn();
    const files = { desktop: false, pickPath: vi.fn(), pickText: vi.fn(), importPath: vi.fn(), importText: vi.fn(), saveNative: vi.fn(), download };
    await show(SshKeyTab, { 'App.GetAppKeyStatus': () => KEY }, { files });
    click('appkey-save');
    await settle();
    expect(download.mock.calls.map((c) => c[1])).toEqual(['korvane-ed25519', 'korvane-ed25519.pub']);
  });
});

describe('the Host list tab', () => {
  const preview = (newHosts: number, existing: number): HostImportPreview => ({
    path: 'list.json',
    plan: {
      new: Array.from({ length: newHosts }, (_, i) => ({ name: i === 0 ? '' : `h${i}`, hostName: `10.0.0.${i}`, port: 0, username: 'ann' })),
      existing: Array.from({ length: existing }, () => ({ name: 'old', hostName: 'old.lan', port: 22, username: 'ann' })),
      newGroups: ['Prod'],
    },
  });

  function deps(p: HostImportPreview): HostExchangeDeps & { applied: Array<[string, boolean]> } {
    const applied: Array<[string, boolean]> = [];
    return {
      applied,
      desktop: false,
      exportNative: async () => '',
      previewNative: async () => null,
      applyNative: async () => ({ added: 0, updated: 0, skipped: 0, groups: 0 }),
      prepareDownload: async () => '/download/tok/korvane-hosts-2026-12-16.json',
      previewData: async () => p,
      applyData: async (content, update) => {
        applied.push([content, update]);
        return { added: 13, updated: update ? 1 : 0, skipped: update ? 0 : 1, groups: 1, failed: [{ name: 'Prod', group: true, code: 'DB_001', detail: 'locked' }] };
      },
      pickFile: async () => ({ name: 'list.json', text: 'BYTES' }),
      download: () => undefined,
    };
  }

  it('previews, imports with the check box as set, and lists failures', async () => {
    const d = deps(preview(14, 1));
    await show(HostListTab, {}, { deps: d });
    click('hostshare-choose');
    await settle();
    expect(text('hostshare-summary')).toBe('14 new · 1 already here · 1 new group(s)');
    const lines = $all('hostshare-new-host').map((e) => e.textContent?.trim());
    expect(lines).toHaveLength(12);
    expect(lines[0]).toBe('10.0.0.0 — ann@10.0.0.0:22');
    expect(document.body.textContent).toContain('and 2 more');
    expect($testid<HTMLInputElement>('hostshare-update-existing')?.checked).toBe(false);
    click('hostshare-update-existing');
    click('hostshare-import');
    await settle();
    expect(d.applied).toEqual([['BYTES', true]]);
    expect($testid('hostshare-preview')).toBeNull();
    expect($testid('hostshare-result')?.textContent).toContain('13 added, 1 updated, 0 skipped.');
    expect(text('hostshare-failure')).toBe(`Group Prod: ${en('errors.DB_001')} (locked)`);
  });

  it('without hosts already here there is no check box; Cancel drops the preview', async () => {
    const d = deps(preview(1, 0));
    await show(HostListTab, {}, { deps: d });
    click('hostshare-choose');
    await settle();
    expect($testid('hostshare-update-existing')).toBeNull();
    click('hostshare-cancel');
    expect($testid('hostshare-preview')).toBeNull();
    expect(d.applied).toEqual([]);
  });

  it('the export names the downloaded file; a failure shows its text', async () => {
    const d = deps(preview(1, 0));
    await show(HostListTab, {}, { deps: d });
    click('hostshare-export');
    await settle();
    expect(text('hostshare-exported')).toBe('Saved as korvane-hosts-2026-12-16.json');
    d.previewData = () => Promise.reject(appError('DB_004', 'not a host list from this application (format "other")'));
    click('hostshare-choose');
    await settle();
    expect(text('hostshare-error')).toContain('format "other"');
  });
});

describe('the Report tab', () => {
  const REPORT: ConnectionReport = {
    entries: [
      { sessionId: 's2', host: 'web', address: 'root@web:22', user: 'root', localUser: 'ann', started: '2026-12-16T08:00:00Z', incomplete: true },
      { sessionId: 's1', host: 'web', address: 'root@web:22', user: 'root', localUser: 'ann', started: '2026-12-16T07:00:00Z', ended: '2026-12-16T07:59:59Z', seconds: 3599 },
    ],
    hosts: [{ host: 'web', address: 'root@web:22', sessions: 2, totalSeconds: 3599, lastStarted: '2026-12-16T08:00:00Z', incomplete: 1 }],
  };

  it('with entries shows the summary and the recent list; switching reloads', async () => {
    const state = { enabled: true, entries: 2 };
    const b = await show(ReportTab, {
      'App.GetConnectionLogState': () => ({ ...state }),
      'App.GetConnectionReport': () => REPORT,
      'App.SetConnectionLogEnabled': (on) => void (state.enabled = on as boolean),
    });
    expect($testid<HTMLInputElement>('connlog-enabled')?.checked).toBe(true);
    const host = $all('connlog-host-row')[0]!.querySelectorAll('td');
    expect([host[0]?.textContent, host[1]?.textContent, host[2]?.textContent]).toEqual(['web', '2 (1 unfinished)', '59m 59s']);
    const rows = $all('connlog-entry-row').map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent));
    expect(rows.map((r) => [r[1], r[3]])).toEqual([
      ['ann → root', 'unfinished'],
      ['ann → root', '59m 59s'],
    ]);
    click('connlog-enabled');
    await settle();
    expect(state.enabled).toBe(false);
    expect(b.ops().filter((op) => op === 'App.GetConnectionLogState')).toHaveLength(2);
  });

  it('with nothing recorded asks for no report and offers no export', async () => {
    const b = await show(ReportTab, { 'App.GetConnectionLogState': () => ({ enabled: false, entries: 0 }) });
    expect($testid('connlog-empty')).not.toBeNull();
    expect(b.ops()).not.toContain('App.GetConnectionReport');
    expect($testid<HTMLButtonElement>('connlog-export')?.disabled).toBe(true);
  });

  it.each<[string, boolean]>([
    ['deleting the record reloads it empty', true],
    ['a failed delete shows its text and keeps the tables', false],
  ])('%s', async (_, works) => {
    let entries = 2;
    await show(ReportTab, {
      'App.GetConnectionLogState': () => ({ enabled: true, entries }),
      'App.GetConnectionReport': () => REPORT,
      'App.ClearConnectionLog': () => {
        if (!works) throw appError('SYS_000', 'cannot remove the log: busy');
        entries = 0;
      },
    });
    click('connlog-clear');
    await settle();
    expect($testid('connlog-empty') !== null).toBe(works);
    expect($testid('connlog-hosts') !== null).toBe(!works);
    expect(text('connlog-error')).toBe(works ? null : `${en('errors.SYS_000')} (cannot remove the log: busy)`);
  });
});

describe('the About tab', () => {
  it.each<['en' | 'de' | 'bv' | 'fr', string]>([
    ['en', 'en'],
    ['de', 'de'],
    ['bv', 'de'],
    ['fr', 'en'],
  ])('in %s the links open the %s pages; the version shows', async (locale, language) => {
    const open = vi.fn();
    await show(AboutTab, { 'App.GetVersion': () => '1.92.83' }, { open });
    setLocale(locale);
    flushSync();
    expect(text('about-version')).toBe('1.92.83');
    for (const page of ['quickstart', 'product', 'privacy', 'licence']) click(`about-link-${page}`);
    click('about-support');
    expect(open.mock.calls.map((c) => c[0])).toEqual([
      `${SITE}/${language}/quick-start`,
      `${SITE}/${language}/`,
      `${SITE}/${language}/privacy`,
      `${SITE}/${language}/licence`,
      expect.stringMatching(/^mailto:/),
    ]);
  });

  it('shows "…" until the version is known', async () => {
    await show(AboutTab, { 'App.GetVersion': () => new Promise(() => undefined) });
    expect(text('about-version')).toBe('…');
    await waitFor(() => true);
  });
});

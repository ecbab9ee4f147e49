// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../../i18n';
import { $all, $testid } from '../../../test-utils/fakeBridge';
import TerminalFooter, { type FooterConnection } from './TerminalFooter.svelte';

let root: Record<string, unknown> | null = null;

beforeEach(() => setLocale('en'));

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  if (root) unmount(root);
  root = null;
  document.body.innerHTML = '';
});

const CONNECTED: FooterConnection = {
  status: 'connected',
  displayName: 'web-1',
  remoteOs: 'Ubuntu 24.04',
  remoteShell: 'bash',
  remoteArch: 'x86_64',
  reconnectAttempt: 0,
  sessionRecreated: false,
  reconnectFormData: { hostName: 'web-1.lan', port: 22, username: 'ann', authMethod: 'password' } as FooterConnection['reconnectFormData'],
};

function render(props: Record<string, unknown> = {}) {
  const calls: string[] = [];
  root = mount(TerminalFooter, {
    target: document.body,
    props: {
      connection: CONNECTED,
      username: 'ann',
      behavior: 'menu',
      cols: 120,
      rows: 40,
      fontSize: 14,
      onfontsize: (size: number) => calls.push(`font ${size}`),
      onreconnect: () => calls.push('reconnect'),
      oncancel: () => calls.push('cancel'),
      onacknowledge: () => calls.push('acknowledge'),
      ...props,
    },
  });
  flushSync();
  return calls;
}

const text = (id: string) => $testid(id)?.textContent?.trim() ?? null;
const left = () => document.querySelector('.left')?.textContent?.replace(/\s+/g, ' ').trim() ?? '';

describe('TerminalFooter', () => {
  const phases = [
    {
      name: 'connecting',
      connection: { ...CONNECTED, status: 'connecting' },
      state: 'connecting…',
      muted: true,
      os: true,
      reconnect: false,
      cancel: false,
      grid: false,
    },
    {
      name: 'reconnecting',
      connection: { ...CONNECTED, status: 'reconnecting', reconnectAttempt: 2 },
      state: 'reconnecting (2/5)…',
      muted: true,
      os: true,
      reconnect: false,
      cancel: true,
      grid: false,
    },
    { name: 'connected', connection: CONNECTED, state: null, muted: false, os: true, reconnect: false, cancel: false, grid: true },
    {
      name: 'disconnected, can reconnect',
      connection: { ...CONNECTED, status: 'disconnected' },
      state: null,
      muted: true,
      os: false,
      reconnect: true,
      cancel: false,
      grid: false,
    },
  ] as const;

  for (const p of phases) {
    it(`${p.name}: the left side and the buttons`, () => {
      const calls = render({ connection: p.connection });
      expect(text('footer-name')).toBe('web-1');
      expect($testid('footer-name')?.classList.contains('muted')).toBe(p.muted);
      expect(text('footer-state')).toBe(p.state);
      expect(document.querySelector('[data-os]') !== null).toBe(p.os);
      expect($testid('footer-grid') !== null).toBe(p.grid);
      expect($testid('footer-reconnect') !== null).toBe(p.reconnect);
      expect($testid('footer-cancel') !== null).toBe(p.cancel);
      $testid('footer-reconnect')?.click();
      $testid('footer-cancel')?.click();
      expect(calls).toEqual([...(p.reconnect ? ['reconnect'] : []), ...(p.cancel ? ['cancel'] : [])]);
    });
  }

  it.each([
    ['disconnected by the user', { ...CONNECTED, status: 'disconnected', reconnectFormData: undefined }],
    ['failed', { ...CONNECTED, status: 'error' }],
    ['no connection', undefined],
  ])('%s: the left side is empty, the font slider stays', (_, connection) => {
    render({ connection });
    expect(left()).toBe('');
    expect($testid('font-size-slider')).not.toBeNull();
  });

  it('connected at home: the system chips, then mode, grid size and integration', () => {
    render({ cwd: '/home/ann', integration: 'full' });
    expect($testid('footer-path')).toBeNull();
    expect($all('footer-chip').map((c) => c.textContent)).toEqual(['Ubuntu 24.04', 'bash', 'x86_64']);
    expect(text('footer-mode')).toBe('Menu');
    expect($testid('footer-mode')?.title).toBe('Developer');
    expect(text('footer-grid')).toBe('120×40');
    expect(text('footer-osc')).toBe('OSC 133');
    expect($testid('footer-osc')?.title).toBe('Shell integration: command zones (OSC 133) and the working directory (OSC 7)');
  });

  it.each([
    ['none', null, false],
    ['cwd', 'OSC 7', true],
    ['full', 'OSC 133', false],
  ] as const)('integration %s → %s', (integration, chip, partial) => {
    render({ integration });
    expect(text('footer-osc')).toBe(chip);
    if (chip) expect($testid('footer-osc')?.classList.contains('partial')).toBe(partial);
  });

  it('a protected tab with the tmux mouse on strikes the mode through', () => {
    render({ protectedTab: true, tmuxMouse: true, behavior: 'copyPaste', tmuxLabel: 'build' });
    expect($all('footer-chip').map((c) => c.textContent)).toEqual(['Ubuntu 24.04', 'tmux', 'build']);
    expect($testid('footer-mode')?.classList.contains('struck')).toBe(true);
    expect($testid('footer-mode')?.title).toContain('tmux');
  });

  it('below the guessed home the path chip replaces the system chips and copies the full path', async () => {
    vi.useFakeTimers();
    const written: string[] = [];
    vi.stubGlobal('navigator', { clipboard: { writeText: async (s: string) => void written.push(s), readText: async () => '' } });
    render({ cwd: '/home/ann/src/app' });
    const chip = $testid('footer-path')!;
    expect(chip.textContent).toBe('~/src/app');
    expect(chip.title).toBe('/home/ann/src/app · Copy path to clipboard · Ubuntu 24.04 · bash · x86_64');
    expect($all('footer-chip')).toEqual([]);

    chip.click();
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    expect(written).toEqual(['/home/ann/src/app']);
    expect($testid('footer-path')?.textContent).toBe('Copied — 17 characters');
    await vi.advanceTimersByTimeAsync(1399);
    flushSync();
    expect($testid('footer-path')?.textContent).toBe('Copied — 17 characters');
    await vi.advanceTimersByTimeAsync(1);
    flushSync();
    expect($testid('footer-path')?.textContent).toBe('~/src/app');
  });

  it('a failed copy shows in the chip for 3 seconds', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('navigator', { clipboard: { writeText: () => Promise.reject(new Error('denied')), readText: async () => '' } });
    render({ cwd: '/opt/tools' });
    expect(text('footer-path')).toBe('/opt/tools');
    $testid('footer-path')!.click();
    await vi.advanceTimersByTimeAsync(2999);
    flushSync();
    expect(text('footer-path')).toContain('Copying failed');
    await vi.advanceTimersByTimeAsync(1);
    flushSync();
    expect(text('footer-path')).toBe('/opt/tools');
  });

  it('a recreated protected session offers to acknowledge it', () => {
    const calls = render({ connection: { ...CONNECTED, sessionRecreated: true } });
    expect($testid('footer-session-fresh')?.title).toContain('started a fresh one under the same name');
    $testid('footer-session-fresh')!.click();
    expect(calls).toEqual(['acknowledge']);
  });

  it('a fixed label replaces the connection', () => {
    render({ fixedLabel: 'Docker shell · api', connection: undefined, cols: 90, rows: 30 });
    expect(left()).toBe('Docker shell · api 90×30');
  });

  it('the slider steps through the offered sizes and names the size in its tooltip', () => {
    const calls = render({ fontSize: 14 });
    const input = $testid<HTMLInputElement>('font-size-input')!;
    expect(input.value).toBe('4');
    expect($testid('font-size-slider')?.title).toBe('Font size: 14px');
    input.value = '8';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    expect(calls).toEqual(['font 20']);
  });
});

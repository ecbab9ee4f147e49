// @vitest-environment jsdom
import type { IMarker } from '@xterm/xterm';
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../../i18n';
import type { MarkerClickEvent } from '../../terminal/gutterLayout';
import type { ShellZone } from '../../terminal/oscShellMarkers';
import { ManualTimers } from '../../terminal/fixtures/manualTimers';
import OscShellMarkerMenu from './OscShellMarkerMenu.svelte';

let root: Record<string, unknown> | null = null;

afterEach(() => {
  vi.unstubAllGlobals();
  if (root) unmount(root);
  root = null;
  document.body.innerHTML = '';
});

function zone(fields: Partial<ShellZone> = {}, line = 40): ShellZone {
  const marker = { id: 1, line, isDisposed: false, dispose() {}, onDispose: () => ({ dispose() {} }) } as IMarker;
  return { id: 3, marker, state: 'ok', exitCode: 0, command: 'ls -la', cwd: '/srv/app', outputLine: line + 1, ...fields };
}

function open(z: ShellZone, output = 'a\nb\n') {
  setLocale('en');
  const timers = new ManualTimers();
  const onClose = vi.fn();
  const onData = vi.fn();
  const onScrollToLine = vi.fn();
  const readOutput = vi.fn(() => output);
  const event: MarkerClickEvent = { zone: z, rect: { left: 0, top: 50, right: 12, bottom: 67 }, readOutput };
  const target = document.createElement('div');
  document.body.appendChild(target);
  root = mount(OscShellMarkerMenu, { target, props: { event, onData, onScrollToLine, onClose, timers } });
  flushSync();
  return { timers, onClose, onData, onScrollToLine, readOutput };
}

const $ = (testid: string) => document.querySelector<HTMLElement>(`[data-testid="${testid}"]`);
const item = (id: string) => $(`zone-menu-${id}`) as HTMLButtonElement;

function stubClipboard() {
  const written: string[] = [];
  vi.stubGlobal('navigator', {
    ...navigator,
    clipboard: {
      readText: () => Promise.resolve(''),
      writeText: (t: string) => {
        written.push(t);
        return Promise.resolve();
      },
    },
  });
  return written;
}

const settle = () => new Promise((r) => setTimeout(r, 0)).then(() => flushSync());

describe('OscShellMarkerMenu', () => {
  it.each<[string, Partial<ShellZone>, string]>([
    ['running', { state: 'running', exitCode: undefined }, '· running'],
    ['ok', { state: 'ok', exitCode: 0 }, '✓ exit 0'],
    ['ok without a code', { state: 'ok', exitCode: undefined }, '✓ exit 0'],
    ['failed', { state: 'err', exitCode: 127 }, '✗ exit 127'],
    ['failed without a code', { state: 'err', exitCode: undefined }, '✗ exit ?'],
  ])('header of a zone %s', (_, fields, expected) => {
    open(zone(fields));
    expect($('zone-menu-state')?.textContent).toBe(expected);
  });

  it('shows the directory and the command, beside the chevron', () => {
    open(zone());
    const menu = $('zone-menu')!;
    expect(menu.textContent).toContain('/srv/app');
    expect($('zone-menu-command')?.textContent?.trim()).toBe('ls -la');
    expect([menu.style.left, menu.style.top, menu.style.width]).toEqual(['18px', '50px', '220px']);
  });

  it('without a command says so and offers neither re-run nor copying the command', () => {
    open(zone({ command: '   ' }));
    expect($('zone-menu-command')?.textContent?.trim()).toBe('(no command captured)');
    expect(['rerun', 'copy-command', 'copy-output', 'copy-both', 'scroll-to'].map((id) => item(id).disabled)).toEqual([true, true, false, false, false]);
  });

  it.each<[string, Partial<ShellZone>, string, string]>([
    ['copy-command', {}, 'a\n', 'ls -la'],
    ['copy-output', {}, 'a\nb', 'a\nb'],
    ['copy-both', {}, 'a\nb\n\n', '$ ls -la\na\nb\n'],
    ['copy-both', { command: '' }, 'out\n', 'out\n'],
  ])('%s copies, shows ✓ and closes 350 ms later', async (id, fields, output, expected) => {
    const written = stubClipboard();
    const { timers, onClose } = open(zone(fields), output);
    item(id).click();
    await settle();
    expect(written).toEqual([expected]);
    expect(item(id).textContent).toContain('✓');
    expect(timers.waiting).toContain(350);
    expect(onClose).not.toHaveBeenCalled();
    timers.runAll();
    expect(onClose).toHaveBeenCalledWith(true);
  });

  it('reads the output only when a copy asks for it', async () => {
    stubClipboard();
    const { readOutput } = open(zone());
    item('copy-command').click();
    await settle();
    expect(readOutput).not.toHaveBeenCalled();
  });

  it('scrolls the prompt row two rows below the top', () => {
    const { onScrollToLine, onClose } = open(zone({}, 40));
    item('scroll-to').click();
    expect(onScrollToLine).toHaveBeenCalledWith(38);
    expect(onClose).toHaveBeenCalledWith(true);
  });

  it('a press outside closes it once the opening press is over; a press inside does not', () => {
    const { timers, onClose } = open(zone());
    document.body.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
    expect(onClose).not.toHaveBeenCalled();
    timers.runAll();
    $('zone-menu-command')!.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
    expect(onClose).not.toHaveBeenCalled();
    document.body.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
    expect(onClose).toHaveBeenCalledWith(false);
  });

  it('Escape closes it', () => {
    const { onClose } = open(zone());
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(onClose).toHaveBeenCalledWith(true);
  });
});

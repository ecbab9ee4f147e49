// @vitest-environment jsdom
// The gutter inside a real terminal view: zones come from OSC 133 written
// to the emulator, chevrons are placed from the measured first row.
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../../i18n';
import type { TerminalHandle } from '../../terminal/terminalHandle';
import { clearTerminalRegistry } from '../../terminal/terminalRegistry';
// jsdom lacks what a browser gives the emulator for its layout.
import '../../terminal/fixtures/jsdomLayout';

let Terminal: Component<Record<string, unknown>>;
let root: Record<string, unknown> | null = null;

beforeAll(async () => {
  Terminal = (await import('./Terminal.svelte')).default as unknown as Component<Record<string, unknown>>;
});

const GUTTER_TOP = 10;
const ROW0_TOP = 14;
const CELL = 17;

function rect(top: number, height: number): DOMRect {
  return { top, height, bottom: top + height, left: 0, right: 12, width: 12, x: 0, y: top, toJSON: () => ({}) };
}

beforeEach(() => {
  // jsdom lays nothing out: the first row and the gutter get the places a browser would give them.
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    if (this.matches('.xterm-rows > div:first-child')) return rect(ROW0_TOP, CELL);
    if (this.matches('[data-testid="command-gutter"]')) return rect(GUTTER_TOP, 400);
    return rect(0, 0);
  });
});

afterEach(() => {
  vi.restoreAllMocks();
  if (root) unmount(root);
  root = null;
  clearTerminalRegistry();
  document.body.innerHTML = '';
});

function mountTerminal(props: Record<string, unknown> = {}) {
  setLocale('en');
  let handle: TerminalHandle | null = null;
  const target = document.createElement('div');
  document.body.appendChild(target);
  root = mount(Terminal, { target, props: { sessionId: 'tab-1', onReady: (h: TerminalHandle) => (handle = h), ...props } });
  flushSync();
  return handle!;
}

/** Writes, waits until the emulator parsed it and the gutter laid itself out on the next frame. */
async function write(handle: TerminalHandle, data: string): Promise<void> {
  await new Promise((resolve) => handle.write(data, resolve));
  await new Promise((resolve) => requestAnimationFrame(resolve));
  flushSync();
}

const osc = (payload: string) => `\x1b]133;${payload}\x07`;
const started = (command: string) => `${osc('A')}me@box:~$ ${osc('B')}${command}\r\n${osc('C')}`;

const gutter = () => document.querySelector<HTMLElement>('[data-testid="command-gutter"]')!;
const chevrons = () => [...document.querySelectorAll<HTMLButtonElement>('[data-testid="zone-chevron"]')];
const zoneMenu = () => document.querySelector('[data-testid="zone-menu"]');

describe('command gutter', () => {
  it('takes room with the first zone and shows a chevron per zone in the colour of its state', async () => {
    const onIntegrationChange = vi.fn();
    const h = mountTerminal({ onIntegrationChange });
    await write(h, 'plain output\r\n');
    expect(gutter().classList.contains('reserved')).toBe(false);
    expect(chevrons()).toEqual([]);

    // The ready line, an empty line and the plain output take rows 0 to 2; the prompt is row 3.
    await write(h, started('make test'));
    expect(gutter().classList.contains('reserved')).toBe(true);
    expect(chevrons().map((c) => [c.dataset.state, c.style.top, c.title])).toEqual([['running', `${ROW0_TOP - GUTTER_TOP + 3 * CELL}px`, 'Command zone 1 (running)']]);
    expect(onIntegrationChange).toHaveBeenLastCalledWith('full');

    await write(h, `ok\r\n${osc('D;0')}${started('false')}${osc('D;1')}`);
    expect(chevrons().map((c) => c.dataset.state)).toEqual(['ok', 'err']);
  });

  it('opens the zone menu from a chevron; re-run sends the command with a carriage return', async () => {
    const onData = vi.fn();
    const h = mountTerminal({ onData });
    await write(h, `${started('  make test ')}${osc('D;2')}`);
    chevrons()[0]!.click();
    flushSync();
    expect(zoneMenu()?.querySelector('[data-testid="zone-menu-state"]')?.textContent).toBe('✗ exit 2');
    document.querySelector<HTMLButtonElement>('[data-testid="zone-menu-rerun"]')!.click();
    flushSync();
    expect(onData).toHaveBeenCalledWith('make test\r');
    expect(zoneMenu()).toBeNull();
  });

  it('shows nothing in the alternate buffer and closes the menu, keeping its width', async () => {
    const h = mountTerminal();
    await write(h, `${started('vim notes')}`);
    chevrons()[0]!.click();
    flushSync();
    expect(zoneMenu()).not.toBeNull();

    await write(h, '\x1b[?1049h');
    expect(chevrons()).toEqual([]);
    expect(zoneMenu()).toBeNull();
    expect(gutter().classList.contains('reserved')).toBe(true);

    await write(h, '\x1b[?1049l');
    expect(chevrons().map((c) => c.dataset.state)).toEqual(['running']);
  });

  it('keeps its room when every zone scrolled off the top', async () => {
    const h = mountTerminal();
    await write(h, `${started('seq 100')}${Array.from({ length: 100 }, (_, i) => `${i}\r\n`).join('')}${osc('D;0')}`);
    expect(chevrons()).toEqual([]);
    expect(gutter().classList.contains('reserved')).toBe(true);
  });
});

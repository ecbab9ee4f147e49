// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../../i18n';
import { $testid, fakeBridge, settingsHandlers, type FakeBridge, type Handler } from '../../../test-utils/fakeBridge';
import { setBridge } from '../../bridge/runtime';
import type { TerminalHandle, WriteAck } from '../../terminal/terminalHandle';
import { terminalProbe } from '../terminal/fixtures/TerminalProbe.svelte';
import { loadTerminal } from '../terminal/lazyTerminal.svelte';
import DockerShellViewer from './DockerShellViewer.svelte';

vi.mock('../terminal/Terminal.svelte', async () => ({ default: (await import('../terminal/fixtures/TerminalProbe.svelte')).default }));

beforeAll(async () => {
  await loadTerminal();
});

let root: Record<string, unknown> | null = null;
let clock: number;
let keys: number;
let screen: string[];
let acks: Array<[string, number]>;
let focused: number;
let current: FakeBridge;
let settings: Record<string, string>;
let started: number;

const SETTING = 'docker.shell.2.api';

function fakeHandle(): TerminalHandle {
  return {
    sessionId: 'dockershell:2:c1',
    write: (data: string | Uint8Array, ack?: WriteAck) => {
      const text = typeof data === 'string' ? data : new TextDecoder().decode(data);
      screen.push(text);
      ack?.(typeof data === 'string' ? text.length : data.length);
    },
    writeln: (text: string) => void screen.push(`${text}\n`),
    clear: () => void screen.push('<clear>'),
    focus: () => void focused++,
    resize: () => undefined,
    fit: () => ({ cols: 100, rows: 30 }),
    serialize: () => '',
    getTerminal: () => null,
  };
}

async function flush(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  flushSync();
}

async function open(handlers: Record<string, Handler> = {}, props: Record<string, unknown> = {}): Promise<FakeBridge> {
  settings = {};
  const b = fakeBridge({ ...settingsHandlers(settings), ...handlers });
  acks = [];
  b.ack = (id, n) => void acks.push([id, n]);
  setBridge(b);
  current = b;
  root = mount(DockerShellViewer, {
    target: document.body,
    props: {
      tabId: 'dockershell:2:c1',
      hostId: 2,
      sessionId: 's5',
      containerId: 'c1',
      containerName: 'api',
      openedThisRun: true,
      newKey: () => `key-${++keys}`,
      now: () => clock,
      ...props,
    },
  });
  flushSync();
  const onReady = terminalProbe.props?.onReady;
  if (typeof onReady === 'function') onReady(fakeHandle());
  await flush();
  return b;
}

function terminal(callback: string, ...args: unknown[]): void {
  const fn = terminalProbe.props?.[callback];
  if (typeof fn !== 'function') throw new Error(`the terminal got no ${callback}`);
  fn(...args);
  flushSync();
}

const execs = (b: FakeBridge) => b.calls.filter((c) => c.op === 'DockerService.DockerExecShell').map((c) => c.args);
const text = () => screen.join('');

beforeEach(() => {
  setLocale('en');
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  clock = 10_000;
  keys = 0;
  screen = [];
  focused = 0;
  started = 0;
});

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  terminalProbe.props = null;
  document.body.innerHTML = '';
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('DockerShellViewer connecting', () => {
  it('listens under its own key before starting, shows the output and remembers a shell that lived', async () => {
    let listening = 0;
    const b = await open({
      'DockerService.DockerExecShell': () => {
        listening = current.listenerCount('docker:exec') + current.listenerCount('docker:exec:closed:key-1');
        return 'key-1';
      },
    });
    expect(listening).toBe(2);
    expect(execs(b)).toEqual([[2, 's5', 'c1', 'bash', 100, 30, 'key-1']]);
    expect(text()).toContain('Connecting shell (bash)…');
    expect(focused).toBe(1);
    b.emitStream('docker:exec', 'docker:exec:key-1', 'root@api:/# ');
    b.emitStream('docker:exec', 'docker:exec:other', 'not ours');
    expect(text()).toContain('root@api:/# ');
    expect(text()).not.toContain('not ours');
    expect(acks).toEqual([['docker:exec:key-1', 12]]);
    vi.advanceTimersByTime(1600);
    await flush();
    expect(settings[SETTING]).toBe('bash');
  });

  it('starts with the shell remembered for the container', async () => {
    const b = await open({ 'App.GetSetting': (key) => (key === SETTING ? 'ash' : '') });
    expect(execs(b)[0]?.[3]).toBe('ash');
  });

  it('falls back to sh when bash ends within 1.5 s, then says sh is missing when it ends as fast', async () => {
    const b = await open();
    clock += 300;
    b.emit('docker:exec:closed:key-1', 126);
    await flush();
    expect(execs(b).map((args) => [args[3], args[6]])).toEqual([
      ['bash', 'key-1'],
      ['sh', 'key-2'],
    ]);
    expect(text()).toContain('[bash not found — retrying with sh]');
    expect(screen.filter((s) => s === '<clear>')).toHaveLength(1);
    clock += 100;
    b.emit('docker:exec:closed:key-2', 127);
    expect(text()).toContain('No sh in this image — try another shell above.');
    expect(execs(b)).toHaveLength(2);
    vi.advanceTimersByTime(5000);
    await flush();
    expect(settings[SETTING]).toBeUndefined();
  });

  it('accepts a close that arrives before the start call returns', async () => {
    const b = await open({
      'App.GetSetting': () => 'sh',
      'DockerService.DockerExecShell': (...args) => {
        current.emit(`docker:exec:closed:${String(args[6])}`, 127);
        return args[6];
      },
    });
    expect(text()).toContain('No sh in this image');
    expect(focused).toBe(0);
    terminal('onData', 'ls\r');
    expect(b.ops()).not.toContain('DockerService.DockerExecWrite');
  });

  it('writes a failed start in red', async () => {
    await open({ 'DockerService.DockerExecShell': () => Promise.reject(new Error('exec attach: broken pipe')) });
    expect(text()).toContain('\x1b[31mexec attach: broken pipe');
    expect(current.listenerCount('docker:exec')).toBe(0);
  });
});

describe('DockerShellViewer running', () => {
  it('sends keystrokes and sizes to the exec; a shell typed into is not retried even when it ends early', async () => {
    const b = await open();
    terminal('onData', 'nosuchcmd\r');
    terminal('onResize', 120, 40);
    terminal('onResize', 3, 2);
    expect(b.calls.filter((c) => c.op !== 'App.GetSetting' && c.op !== 'DockerService.DockerExecShell')).toEqual([
      { op: 'DockerService.DockerExecWrite', args: ['key-1', 'nosuchcmd\r'] },
      { op: 'DockerService.DockerExecResize', args: [2, 's5', 'key-1', 120, 40] },
    ]);
    clock += 700;
    terminal('onData', 'exit\r');
    clock += 200;
    b.emit('docker:exec:closed:key-1', 127);
    await flush();
    expect(execs(b)).toHaveLength(1);
    expect(text()).toContain('The shell exited with code 127.');
  });

  it('reports the exit code of a shell that lived', async () => {
    const b = await open();
    terminal('onData', 'exit 127\r');
    clock += 5000;
    b.emit('docker:exec:closed:key-1', 127);
    expect(text()).toContain('The shell exited with code 127.');
    b.emit('docker:exec:closed:key-1', 0);
    expect(text().match(/exited/g)).toHaveLength(1);
  });

  it('a changed shell stops the exec and connects with the new one', async () => {
    const b = await open();
    const input = $testid<HTMLInputElement>('docker-shell-input');
    if (!input) throw new Error('no shell field');
    input.value = ' /bin/busybox sh ';
    input.dispatchEvent(new Event('change', { bubbles: true }));
    await flush();
    expect(b.calls.find((c) => c.op === 'DockerService.DockerExecStop')?.args).toEqual(['key-1']);
    expect(execs(b).at(-1)).toEqual([2, 's5', 'c1', '/bin/busybox sh', 100, 30, 'key-2']);
    // The stopped exec's close is not reported.
    b.emit('docker:exec:closed:key-1', 0);
    expect(text()).not.toContain('[Session closed]');
  });

  it('ends the exec when the view goes away', async () => {
    const b = await open();
    if (root) void unmount(root);
    root = null;
    expect(b.calls.at(-1)).toEqual({ op: 'DockerService.DockerExecStop', args: ['key-1'] });
    expect(b.listenerCount('docker:exec')).toBe(0);
  });
});

describe('DockerShellViewer after a restart', () => {
  it('offers a new shell instead of connecting, and connects when asked', async () => {
    const b = await open({}, { openedThisRun: false, onstartnew: () => void started++ });
    expect($testid('docker-shell-ended')?.textContent).toContain('This shell ended when the app closed');
    expect(execs(b)).toEqual([]);
    $testid('docker-shell-start-new')?.click();
    flushSync();
    const onReady = terminalProbe.props?.onReady;
    if (typeof onReady === 'function') onReady(fakeHandle());
    await flush();
    expect(started).toBe(1);
    expect(execs(b)).toHaveLength(1);
  });
});

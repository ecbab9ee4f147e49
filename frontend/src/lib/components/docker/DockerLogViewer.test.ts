// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLocale } from '../../../i18n';
import { $all, $testid, fakeBridge, settle, type FakeBridge, type Handler } from '../../../test-utils/fakeBridge';
import { setBridge } from '../../bridge/runtime';
import DockerLogViewer from './DockerLogViewer.svelte';

let root: Record<string, unknown> | null = null;
let frames: Array<() => void>;
let acks: Array<[string, number]>;
let current: FakeBridge;

async function open(handlers: Record<string, Handler> = {}): Promise<FakeBridge> {
  const b = fakeBridge(handlers);
  acks = [];
  b.ack = (id, n) => void acks.push([id, n]);
  setBridge(b);
  current = b;
  frames = [];
  root = mount(DockerLogViewer, {
    target: document.body,
    props: {
      hostId: 3,
      sessionId: 's9',
      containerId: 'abc123',
      containerName: 'api',
      schedule: (fn: () => void) => frames.push(fn),
      cancelFrame: (h: number) => void (frames[h - 1] = () => undefined),
    },
  });
  await settle();
  return b;
}

function frame(): void {
  frames.splice(0).forEach((fn) => fn());
  flushSync();
}

const lines = () => $all('docker-log-line').map((l) => l.textContent);
const STREAM = 'docker:log:3:abc123';

beforeEach(() => setLocale('en'));

afterEach(() => {
  if (root) void unmount(root);
  root = null;
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

describe('DockerLogViewer', () => {
  it('listens before it asks for the stream, and applies the lines of a frame at once', async () => {
    let listening = 0;
    const b = await open({
      'DockerService.DockerStreamLogs': () => void (listening = current.listenerCount('docker:log') + current.listenerCount('docker:log:3:abc123:eof')),
    });
    expect(listening).toBe(2);
    expect(b.calls[0]).toEqual({ op: 'DockerService.DockerStreamLogs', args: [3, 's9', 'abc123', '200'] });
    expect($testid('docker-logs-lines')?.textContent).toContain('No log output yet…');
    b.emitStream('docker:log', STREAM, 'first\nsec');
    b.emitStream('docker:log', 'docker:log:3:other', 'not mine\n');
    b.emitStream('docker:log', STREAM, 'ond\n\x1b[31mred <b>\x1b[0m\n');
    expect(lines()).toEqual([]);
    frame();
    expect(lines()).toEqual(['first', 'second', 'red <b>']);
    expect($all('docker-log-line')[2]?.querySelector('span')?.style.color).toBe('rgb(205, 49, 49)');
    // Every byte of this log is acknowledged when it arrives, not when a frame comes.
    expect(acks.map(([id]) => id)).toEqual([STREAM, STREAM]);
    expect(acks.reduce((n, [, k]) => n + k, 0)).toBe(new TextEncoder().encode('first\nsecond\n\x1b[31mred <b>\x1b[0m\n').length);
  });

  it('keeps the newest 2000 lines', async () => {
    const b = await open();
    b.emitStream('docker:log', STREAM, Array.from({ length: 2300 }, (_, i) => `l${i}\n`).join(''));
    frame();
    const shown = lines();
    expect(shown).toHaveLength(2000);
    expect(shown[0]).toBe('l300');
    expect(shown.at(-1)).toBe('l2299');
  });

  it('offers a restart when the stream ends, which stops and starts it again', async () => {
    const b = await open();
    expect($testid('docker-logs-live')?.textContent).toBe('LIVE');
    b.emit('docker:log:3:abc123:eof');
    expect($testid('docker-logs-live')).toBeNull();
    $testid('docker-logs-restart')?.click();
    await settle();
    expect(b.ops().slice(-2)).toEqual(['DockerService.DockerStopLogs', 'DockerService.DockerStreamLogs']);
    expect($testid('docker-logs-live')).not.toBeNull();
  });

  it('restarts with the chosen tail', async () => {
    const b = await open();
    const select = $testid<HTMLSelectElement>('docker-logs-tail');
    if (!select) throw new Error('no tail choice');
    select.value = 'all';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    expect(b.calls.slice(-2)).toEqual([
      { op: 'DockerService.DockerStopLogs', args: [3, 'abc123'] },
      { op: 'DockerService.DockerStreamLogs', args: [3, 's9', 'abc123', 'all'] },
    ]);
  });

  it('shows a failed start as one error line', async () => {
    await open({ 'DockerService.DockerStreamLogs': () => Promise.reject(new Error('No such container: abc123')) });
    expect(lines()).toEqual(['[error] No such container: abc123']);
    expect($testid('docker-logs-restart')).not.toBeNull();
  });

  it('stops the stream and stops listening when it goes away', async () => {
    const b = await open();
    if (root) void unmount(root);
    root = null;
    expect(b.calls.at(-1)).toEqual({ op: 'DockerService.DockerStopLogs', args: [3, 'abc123'] });
    expect(b.listenerCount('docker:log')).toBe(0);
    expect(b.listenerCount('docker:log:3:abc123:eof')).toBe(0);
  });
});

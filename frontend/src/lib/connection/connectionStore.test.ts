// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import type { Terminal } from '@xterm/xterm';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { $all, $testid, appError, fakeBridge, settle, waitFor, type FakeBridge, type Handler } from '../../test-utils/fakeBridge';
import type { SSHConnectionParams } from '../bridge/models';
import { setBridge } from '../bridge/runtime';
import ConnectionPrompts from '../components/connection/ConnectionPrompts.svelte';
import { createTerminalHandle, type TerminalLike } from '../terminal/terminalHandle';
import { clearTerminalRegistry, registerTerminalHandle, writeToTab } from '../terminal/terminalRegistry';
import { ConnectionStore, type ConnectionStoreOptions, type HostConnectForm } from './connectionStore.svelte';
import { FakeClock } from './fakeClock';
import { HostErrorStore } from './hostErrorStore.svelte';
import { CONNECTION_CLOSED_NOTICE, reconnectingNotice } from './terminalNotices';

const KEY = '/home/ann/.ssh/id_ed25519';
const keyForm = (id = 7): HostConnectForm => ({
  id,
  name: 'web',
  hostName: 'web.lan',
  port: 22,
  username: 'ann',
  authMethod: 'key',
  keyPath: KEY,
});

const connected = (id: string) => ({
  ID: id,
  HostID: 0,
  Status: 'connected',
  Fingerprint: '',
  PreviousFingerprint: '',
  Security: { keyExchange: 'mlkem768x25519-sha256', cipher: 'aes256-gcm', hostKeyAlgo: 'ssh-ed25519', postQuantum: true },
});

const text = (bytes: string | Uint8Array) => (typeof bytes === 'string' ? bytes : new TextDecoder().decode(bytes));

interface Harness {
  fb: FakeBridge;
  store: ConnectionStore;
  clock: FakeClock;
  /** Everything written into each tab's terminal, as text. */
  screens: Map<string, string[]>;
  acks: Array<[string, number]>;
  reports: string[];
  closedTabs: string[];
  titles: Map<string, string>;
}

let mounted: Array<Record<string, unknown>> = [];
let harness: Harness | null = null;

function setup(handlers: Record<string, Handler>, options: Partial<ConnectionStoreOptions> = {}): Harness {
  const fb = fakeBridge(handlers);
  const acks: Array<[string, number]> = [];
  fb.ack = (id, n) => void acks.push([id, n]);
  setBridge(fb);
  const clock = new FakeClock();
  const screens = new Map<string, string[]>();
  const reports: string[] = [];
  const closedTabs: string[] = [];
  const titles = new Map<string, string>();
  const store = new ConnectionStore({
    events: () => fb,
    timers: clock,
    afterFrames: () => Promise.resolve(),
    hostErrors: new HostErrorStore(),
    report: (e, host) => void reports.push(`${host}: ${e instanceof Error ? e.message : String(e)}`),
    onlineTarget: null,
    write: (tabId, data, ack) => {
      screens.set(tabId, [...(screens.get(tabId) ?? []), text(data)]);
      ack?.(typeof data === 'string' ? new TextEncoder().encode(data).length : data.byteLength);
      return true;
    },
    ui: {
      setTitle: (tabId, title) => void titles.set(tabId, title),
      closeTab: (tabId) => void closedTabs.push(tabId),
      fittedSize: () => ({ cols: 120, rows: 40 }),
    },
    ...options,
  });
  store.start();
  harness = { fb, store, clock, screens, acks, reports, closedTabs, titles };
  return harness;
}

function showPrompts(store: ConnectionStore): void {
  mounted.push(mount(ConnectionPrompts, { target: document.body, props: { store } }));
  flushSync();
}

const connectCalls = (fb: FakeBridge) => fb.calls.filter((c) => c.op === 'App.SSHConnect');

beforeEach(() => {
  mounted = [];
});

afterEach(() => {
  for (const m of mounted.splice(0).reverse()) void unmount(m);
  harness?.store.stop();
  harness = null;
  setBridge(null);
  document.body.innerHTML = '';
});

describe('host keys', () => {
  it('an unknown key is shown, trusted, and the connect goes on to a shell', async () => {
    let dials = 0;
    const { fb, store } = setup({
      'App.KeyPassphraseState': () => ({ needed: false, unlocked: false }),
      'App.SSHConnect': () =>
        ++dials === 1
          ? { ID: '', HostID: 0, Status: 'unknown_host', Fingerprint: 'SHA256:abcUnknown', PreviousFingerprint: '', Security: null }
          : connected('s1'),
    });
    showPrompts(store);

    await expect(store.connect('t1', { ...keyForm(), port: 2222 })).resolves.toBe('prompt');
    flushSync();
    expect(store.get('t1')?.status).toBe('connecting');
    expect($testid('hostkey-prompt')?.textContent).toContain('Unknown Host Key');
    expect($testid('hostkey-text')?.textContent).toBe('The host key for "web.lan" is not known. The fingerprint is:');
    expect($testid('hostkey-fingerprint')?.textContent).toBe('SHA256:abcUnknown');
    expect($testid('hostkey-command')?.textContent).toBe('ssh-keyscan -p 2222 127.0.0.1 | ssh-keygen -lf -');
    expect($testid('hostkey-trust')?.textContent?.trim()).toBe('Trust and Connect');

    $testid('hostkey-trust')?.click();
    await waitFor(() => store.get('t1')?.status === 'connected');

    const ops = fb.ops().filter((op) => /AcceptHostKey|SSHConnect|SSHStartShell/.test(op));
    expect(ops).toEqual(['App.SSHConnect', 'App.AcceptHostKey', 'App.SSHConnect', 'App.SSHStartShell']);
    expect(fb.calls.find((c) => c.op === 'App.AcceptHostKey')?.args).toEqual(['web.lan', 2222, 'SHA256:abcUnknown']);
    expect(fb.calls.find((c) => c.op === 'App.SSHStartShell')?.args).toEqual(['s1', 120, 40, '', false]);
    expect($testid('hostkey-prompt')).toBeNull();
    expect(store.get('t1')?.sessionId).toBe('s1');
    expect(store.get('t1')?.security?.postQuantum).toBe(true);
  });

  it('a changed key shows both fingerprints; rejecting leaves the tab unconnected and it may try again', async () => {
    const { fb, store, titles } = setup({
      'App.KeyPassphraseState': () => ({ needed: false, unlocked: false }),
      'App.SSHConnect': () => ({
        ID: '',
        HostID: 0,
        Status: 'host_key_changed',
        Fingerprint: 'SHA256:newKey',
        PreviousFingerprint: 'SHA256:oldKey',
        Security: null,
      }),
    });
    showPrompts(store);
    await store.connect('t1', keyForm());
    flushSync();

    expect($testid('hostkey-prompt')?.textContent).toContain('Host Key Changed');
    expect($testid('hostkey-text')?.textContent).toBe('The key for "web.lan" is not the one that was trusted before.');
    expect($testid('hostkey-previous-fingerprint')?.textContent).toBe('SHA256:oldKey');
    expect($testid('hostkey-fingerprint')?.textContent).toBe('SHA256:newKey');
    expect($testid('hostkey-trust')?.textContent?.trim()).toBe('Accept the new key');
    expect($testid('hostkey-command')?.textContent).toBe('ssh-keyscan 127.0.0.1 | ssh-keygen -lf -');

    $testid('hostkey-reject')?.click();
    flushSync();
    expect($testid('hostkey-prompt')).toBeNull();
    expect(store.get('t1')?.status).toBe('error');
    expect(store.get('t1')?.rejectedHostKey?.form.hostName).toBe('web.lan');
    expect(titles.get('t1')).toBe('Host key rejected');
    expect(fb.ops()).not.toContain('App.AcceptHostKey');

    await store.retryRejectedHostKey('t1');
    flushSync();
    expect($testid('hostkey-previous-fingerprint')?.textContent).toBe('SHA256:oldKey');
  });
});

describe('host keys that cannot be saved', () => {
  it('a failed AcceptHostKey puts the waiting tab into error and reports it', async () => {
    const { fb, store, reports } = setup({
      'App.KeyPassphraseState': () => ({ needed: false, unlocked: false }),
      'App.SSHConnect': () => ({ ID: '', HostID: 0, Status: 'unknown_host', Fingerprint: 'SHA256:k', PreviousFingerprint: '', Security: null }),
      'App.AcceptHostKey': () => {
        throw appError('SYS_000', 'disk full');
      },
    });
    await store.connect('t1', keyForm());
    await store.trustHostKey();
    expect(store.get('t1')?.status).toBe('error');
    expect(store.get('t1')?.rejectedHostKey).toBeUndefined();
    expect(store.hostKeyPrompt).toBeNull();
    expect(reports).toHaveLength(1);
    expect(connectCalls(fb)).toHaveLength(1);
  });
});

describe('passphrases and passwords', () => {
  it('six tabs needing one passphrase raise one prompt; one answer resumes all six one after another', async () => {
    let unlocked = false;
    let inFlight = 0;
    let maxInFlight = 0;
    let n = 0;
    const { fb, store } = setup({
      'App.KeyPassphraseState': () => ({ needed: true, unlocked }),
      'App.UnlockKey': (path, phrase) => {
        if (path !== KEY || phrase !== 'open sesame') throw appError('KEY_002', 'wrong passphrase');
        unlocked = true;
      },
      'App.SSHConnect': async () => {
        inFlight++;
        maxInFlight = Math.max(maxInFlight, inFlight);
        await new Promise((r) => setTimeout(r, 2));
        inFlight--;
        return connected(`s${++n}`);
      },
    });
    showPrompts(store);
    const tabs = ['a', 'b', 'c', 'd', 'e', 'f'];
    for (const tab of tabs) expect(await store.connect(tab, keyForm())).toBe('prompt');
    flushSync();

    expect($all('passphrase-prompt')).toHaveLength(1);
    expect(store.passphrasePrompt?.tabIds).toEqual(tabs);
    expect($testid('passphrase-prompt-key')?.textContent).toBe('id_ed25519');
    expect($testid('passphrase-prompt-key')?.getAttribute('title')).toBe(KEY);
    expect(connectCalls(fb)).toHaveLength(0);

    // A wrong passphrase keeps the prompt and says so.
    const input = $testid<HTMLInputElement>('passphrase-prompt-input');
    if (!input) throw new Error('no passphrase field');
    input.value = 'guess';
    input.dispatchEvent(new Event('input'));
    flushSync();
    $testid('passphrase-prompt-submit')?.click();
    await settle();
    expect($testid('passphrase-prompt-retry')?.textContent).toBe('That passphrase does not unlock this key.');
    expect($testid<HTMLInputElement>('passphrase-prompt-input')?.value).toBe('');

    const again = $testid<HTMLInputElement>('passphrase-prompt-input');
    if (!again) throw new Error('no passphrase field');
    again.value = 'open sesame';
    again.dispatchEvent(new Event('input'));
    flushSync();
    $testid('passphrase-prompt-submit')?.click();
    await waitFor(() => tabs.every((tab) => store.get(tab)?.status === 'connected'));

    expect($testid('passphrase-prompt')).toBeNull();
    expect(fb.calls.filter((c) => c.op === 'App.UnlockKey')).toHaveLength(2);
    expect(connectCalls(fb)).toHaveLength(6);
    expect(maxInFlight).toBe(1);
    expect(tabs.map((tab) => store.get(tab)?.sessionId)).toEqual(['s1', 's2', 's3', 's4', 's5', 's6']);
  });

  it('a rejected stored password is dropped and asked for again, saying the server rejected it', async () => {
    let remembered = '';
    const { fb, store } = setup({
      'App.HostPasswordHeld': () => true,
      'App.ForgetHostPassword': () => void (remembered = ''),
      'App.RememberHostPassword': (_target, pw) => void (remembered = pw as string),
      'App.SSHConnect': (params) =>
        remembered === 'right' || (params as SSHConnectionParams).Password === 'right'
          ? connected('s1')
          : Promise.reject(appError('AUTH_001', 'authentication failed')),
    });
    showPrompts(store);
    const form: HostConnectForm = { ...keyForm(), authMethod: 'password', keyPath: '' };

    expect(await store.connect('t1', form)).toBe('prompt');
    await settle();
    expect(fb.ops()).toContain('App.ForgetHostPassword');
    expect($testid('password-prompt')?.textContent).toContain('Password required');
    expect($testid('password-prompt-address')?.textContent).toBe('ann@web.lan');
    expect($testid('password-prompt-retry')?.textContent).toBe(
      'The server rejected that password. If it is correct, check the user name above.',
    );
    expect($testid<HTMLButtonElement>('password-prompt-submit')?.disabled).toBe(true);

    const input = $testid<HTMLInputElement>('password-prompt-input');
    if (!input) throw new Error('no password field');
    input.value = 'right';
    input.dispatchEvent(new Event('input'));
    flushSync();
    input.form?.requestSubmit();
    await waitFor(() => store.get('t1')?.status === 'connected');
    expect(fb.calls.find((c) => c.op === 'App.RememberHostPassword')?.args).toEqual([
      { HostID: 7, Host: 'web.lan', Port: 22, Username: 'ann' },
      'right',
    ]);
  });

  it('cancelling a password prompt leaves the waiting tabs locked', async () => {
    const { store, titles } = setup({ 'App.HostPasswordHeld': () => false });
    const form: HostConnectForm = { ...keyForm(), authMethod: 'password', keyPath: '' };
    await store.connect('t1', form);
    await store.connect('t2', form);
    expect(store.passwordPrompt?.tabIds).toEqual(['t1', 't2']);
    store.cancelPassword();
    expect(store.passwordPrompt).toBeNull();
    expect(['t1', 't2'].map((tab) => store.get(tab)?.status)).toEqual(['error', 'error']);
    expect(titles.get('t2')).toBe('Locked');
  });
});

describe('the shell', () => {
  async function connectedTab(extra: Record<string, Handler> = {}) {
    let n = 0;
    const h = setup({
      'App.KeyPassphraseState': () => ({ needed: false, unlocked: false }),
      'App.SSHConnect': () => connected(`s${++n}`),
      ...extra,
    });
    await h.store.connect('t1', keyForm());
    return h;
  }

  it('output bytes reach the tab and are acknowledged, markers counted but not shown', async () => {
    const { fb, store, screens, acks } = await connectedTab();
    fb.emitStream('ssh:output', 's1', 'hello \u00e4');
    const marker = '\x1b_korvane;session=fresh\x1b\\';
    fb.emitStream('ssh:output', 's1', `a${marker}b`);
    expect(screens.get('t1')).toEqual(['hello \u00e4', 'ab']);
    expect(store.get('t1')?.sessionRecreated).toBe(true);
    // The marker is consumed on arrival, the rest once the terminal has it.
    expect(acks).toEqual([
      ['s1', 8],
      ['s1', marker.length],
      ['s1', 2],
    ]);
  });

  it('a mode query the terminal cannot answer is cut out of the output and answered', async () => {
    const { fb, screens } = await connectedTab();
    fb.emitStream('ssh:output', 's1', 'x\x1b[?2027$py');
    await settle();
    expect(screens.get('t1')).toEqual(['xy']);
    expect(fb.calls.filter((c) => c.op === 'App.SSHWrite').map((c) => c.args)).toEqual([['s1', '\x1b[?2027;0$y']]);
  });

  it('a dropped link writes "[Connection closed]", climbs the ladder and reconnects in the same tab', async () => {
    const { fb, store, clock, screens } = await connectedTab();
    fb.emit('ssh:closed', ['s1', -1]);
    expect(screens.get('t1')).toEqual([CONNECTION_CLOSED_NOTICE]);
    expect(store.get('t1')?.status).toBe('reconnecting');
    expect(store.get('t1')?.reconnectAttempt).toBe(1);

    await clock.advance(2999);
    expect(connectCalls(fb)).toHaveLength(1);
    await clock.advance(1);
    await waitFor(() => store.get('t1')?.status === 'connected');
    expect(screens.get('t1')).toEqual([CONNECTION_CLOSED_NOTICE, reconnectingNotice(1)]);
    expect(screens.get('t1')?.[1]).toContain('[Reconnecting… attempt 1/5]');
    expect(connectCalls(fb)).toHaveLength(2);
    expect(store.get('t1')?.sessionId).toBe('s2');
    expect(store.getConnections().map((c) => c.tabId)).toEqual(['t1']);
  });

  it('a failing reconnect climbs to the next rung, and after the fifth waits for the network', async () => {
    let n = 0;
    const { fb, store, clock, screens } = setup({
      'App.KeyPassphraseState': () => ({ needed: false, unlocked: false }),
      'App.SSHConnect': () => (++n === 1 ? connected('s1') : Promise.reject(appError('SSH_003', 'connection refused'))),
    });
    await store.connect('t1', keyForm());
    fb.emit('ssh:closed', ['s1', -1]);
    for (const ms of [3000, 6000, 12000, 24000, 48000]) {
      await clock.advance(ms);
      await settle();
    }
    expect(connectCalls(fb)).toHaveLength(6);
    expect(store.get('t1')?.status).toBe('disconnected');
    expect(screens.get('t1')?.at(-1)).toContain('[Reconnect failed — will retry when the network is back]');

    n = 0;
    store.networkOnline();
    expect(screens.get('t1')?.at(-1)).toContain('[Network is back — reconnecting…]');
    await clock.advance(3000);
    await waitFor(() => store.get('t1')?.status === 'connected');
  });

  it('a shell the user ended (exit status 0) is not reconnected', async () => {
    const { fb, store, clock, screens } = await connectedTab();
    fb.emit('ssh:closed', ['s1', 0]);
    expect(screens.get('t1')).toEqual([CONNECTION_CLOSED_NOTICE]);
    expect(store.get('t1')?.status).toBe('disconnected');
    await clock.advance(200_000);
    expect(connectCalls(fb)).toHaveLength(1);
    store.networkOnline();
    await clock.advance(200_000);
    expect(connectCalls(fb)).toHaveLength(1);
  });

  it('a protected tab whose wrapper reported an exit is not reconnected, whatever the code', async () => {
    const { fb, store, clock } = setup({
      'App.KeyPassphraseState': () => ({ needed: false, unlocked: false }),
      'App.SSHConnect': () => connected('s1'),
    });
    await store.connect('p1', keyForm(), { persistent: true });
    expect(fb.calls.find((c) => c.op === 'App.SSHStartShell')?.args).toEqual(['s1', 120, 40, 'p1', false]);
    fb.emitStream('ssh:output', 's1', 'bye\x1b_korvane;exit=130\x1b\\');
    fb.emit('ssh:closed', ['s1', -1]);
    expect(store.get('p1')?.status).toBe('disconnected');
    await clock.advance(200_000);
    expect(connectCalls(fb)).toHaveLength(1);
  });

  it.each<[string, 'reconnect' | 'restartProtectedSession', boolean]>([
    ['Re-attach', 'reconnect', true],
    ['a fresh session', 'restartProtectedSession', false],
  ])('a protected tab the user disconnected comes back through its view: %s', async (_name, how, attachOnly) => {
    let dialled = 0;
    const { fb, store } = setup({
      'App.KeyPassphraseState': () => ({ needed: false, unlocked: false }),
      'App.SSHConnect': () => connected(`s${++dialled}`),
    });
    await store.connect('p1', keyForm(), { persistent: true });
    await store.disconnect('p1');
    expect(store.get('p1')?.status).toBe('disconnected');
    // Without the view's help the store has nothing to dial with.
    const done = store[how]('p1', { form: keyForm(), persistent: true });
    if (attachOnly) {
      await settle();
      fb.emitStream('ssh:output', 's2', '\x1b_korvane;attach=ok\x1b\\');
    }
    expect(await done).toBe('connected');
    const starts = fb.calls.filter((c) => c.op === 'App.SSHStartShell').map((c) => c.args);
    expect(starts.at(-1)).toEqual(['s2', 120, 40, 'p1', attachOnly]);
    expect(store.get('p1')?.status).toBe('connected');
  });

  it('a new protected tab\'s first session is no news; a session made again later is', async () => {
    let dialled = 0;
    const { fb, store, screens } = setup({
      'App.KeyPassphraseState': () => ({ needed: false, unlocked: false }),
      'App.SSHConnect': () => connected(`s${++dialled}`),
    });
    const FRESH = '\x1b_korvane;session=fresh\x1b\\';
    const NOTICE = '\r\n\x1b[33m[korvane] The previous protected session is gone — started a fresh one.\x1b[0m\r\n';
    await store.connect('p1', keyForm(), { persistent: true, newSession: true });
    fb.emitStream('ssh:output', 's1', `made${NOTICE}${FRESH}$ `);
    expect(store.get('p1')?.sessionRecreated).toBe(false);
    expect((screens.get('p1') ?? []).join('')).toBe('made$ ');
    await store.restartProtectedSession('p1');
    fb.emitStream('ssh:output', 's2', `${NOTICE}${FRESH}`);
    expect(store.get('p1')?.sessionRecreated).toBe(true);
    expect((screens.get('p1') ?? []).join('')).toContain('[korvane] The previous protected session is gone');
  });

  it('an attach-only connect whose remote session is gone fails with SSH_008 and quietly closes the tab', async () => {
    const { fb, store, clock, closedTabs, reports } = setup({
      'App.KeyPassphraseState': () => ({ needed: false, unlocked: false }),
      'App.SSHConnect': () => connected('s1'),
    });
    const done = store.connect('p1', keyForm(), { persistent: true, attachOnly: true, quiet: true });
    await settle();
    expect(fb.calls.find((c) => c.op === 'App.SSHStartShell')?.args).toEqual(['s1', 120, 40, 'p1', true]);
    fb.emitStream('ssh:output', 's1', '\x1b_korvane;exit=1\x1b\\');
    await expect(done).rejects.toThrow('SSH_008');
    expect(closedTabs).toEqual(['p1']);
    expect(store.get('p1')).toBeUndefined();
    expect(reports).toEqual([]);
    expect(clock.pendingCount).toBe(0); // the attach backstop is gone with the tab
  });

  it('a plain shell started in a directory is sent the cd 150 ms after its first output', async () => {
    const { fb, store, clock } = setup({
      'App.KeyPassphraseState': () => ({ needed: false, unlocked: false }),
      'App.SSHConnect': () => connected('s1'),
    });
    await store.connect('t1', keyForm(), { initialCwd: "/srv/it's" });
    fb.emitStream('ssh:output', 's1', '$ ');
    await clock.advance(149);
    expect(fb.ops()).not.toContain('App.SSHWrite');
    await clock.advance(1);
    expect(fb.calls.filter((c) => c.op === 'App.SSHWrite').map((c) => c.args)).toEqual([['s1', " cd '/srv/it'\\''s'\r"]]);
  });

  it('a tab closed while it connects gives its new session back', async () => {
    let answer: (v: unknown) => void = () => undefined;
    const { fb, store } = setup({
      'App.KeyPassphraseState': () => ({ needed: false, unlocked: false }),
      'App.SSHConnect': () => new Promise((r) => (answer = r)),
    });
    const done = store.connect('t1', keyForm());
    await settle();
    store.cleanupTab('t1');
    answer(connected('s9'));
    await expect(done).resolves.toBe('cancelled');
    expect(fb.calls.find((c) => c.op === 'App.SSHDisconnect')?.args).toEqual(['s9']);
    expect(fb.ops()).not.toContain('App.SSHStartShell');
    expect(store.get('t1')).toBeUndefined();
  });

  it('input and size changes go to the session', async () => {
    const { fb, store } = await connectedTab();
    await store.sendInput('t1', 'ls\r');
    await store.resize('t1', 100, 30);
    expect(fb.calls.find((c) => c.op === 'App.SSHWrite')?.args).toEqual(['s1', 'ls\r']);
    expect(fb.calls.find((c) => c.op === 'App.SSHResize')?.args).toEqual(['s1', 100, 30]);
  });

  it('a user disconnect is final; a failed first connect closes the tab it opened', async () => {
    const { fb, store, clock, screens, closedTabs, reports } = await connectedTab({
      'App.SSHConnect': (p) =>
        (p as SSHConnectionParams).Host === 'gone.lan' ? Promise.reject(appError('SSH_006', 'no such host')) : connected('s1'),
    });
    await store.disconnect('t1');
    fb.emit('ssh:closed', ['s1', -1]);
    expect(fb.calls.find((c) => c.op === 'App.SSHDisconnect')?.args).toEqual(['s1']);
    expect(store.get('t1')?.status).toBe('disconnected');
    expect(screens.get('t1')?.at(-1)).toContain('[Disconnected]');
    await clock.advance(200_000);
    expect(connectCalls(fb)).toHaveLength(1);

    await expect(store.connect('t2', { ...keyForm(9), hostName: 'gone.lan' }, { newTab: true, quiet: true })).rejects.toThrow();
    expect(closedTabs).toEqual(['t2']);
    expect(store.get('t2')).toBeUndefined();
    // A connect failure is told even to a quiet caller.
    expect(reports).toHaveLength(1);
  });
});

describe('output credit', () => {
  /** An emulator that parses when the test says so, as xterm.js parses later. */
  class ManualTerminal implements TerminalLike {
    pending: (() => void)[] = [];
    write(_data: string | Uint8Array, callback?: () => void) {
      if (callback) this.pending.push(callback);
    }
    writeln() {}
    clear() {}
    focus() {}
    resize() {}
    parse() {
      for (const cb of this.pending.splice(0)) cb();
    }
  }

  const MARKER = '\x1b_korvane;session=fresh\x1b\\';
  const utf8 = (text: string) => new TextEncoder().encode(text).length;
  const credited = (acks: Array<[string, number]>, id: string) => acks.filter(([s]) => s === id).reduce((n, [, b]) => n + b, 0);

  /** Tab t1 on session s1, its output going through the registry into a terminal handle, as in the page. */
  async function shownTab(emulator: () => TerminalLike | null, hidden: boolean) {
    const h = setup(
      { 'App.KeyPassphraseState': () => ({ needed: false, unlocked: false }), 'App.SSHConnect': () => connected('s1') },
      { write: writeToTab },
    );
    await h.store.connect('t1', keyForm());
    const handle = createTerminalHandle('t1', {
      terminal: emulator,
      fit: () => undefined,
      serialize: () => '',
      setInverted: () => undefined,
      hidden: () => hidden,
    });
    registerTerminalHandle('t1', handle);
    const sent = new Map<string, number>();
    const send = (sessionId: string, text: string) => {
      h.fb.emitStream('ssh:output', sessionId, text);
      sent.set(sessionId, (sent.get(sessionId) ?? 0) + utf8(text));
    };
    return { ...h, send, sent: (id: string) => sent.get(id) ?? 0 };
  }

  let XTerm: typeof Terminal;
  beforeAll(async () => {
    // The emulator probes the canvas when its module loads.
    HTMLCanvasElement.prototype.getContext = (() => null) as unknown as typeof HTMLCanvasElement.prototype.getContext;
    XTerm = (await import('@xterm/xterm')).Terminal;
  });

  afterEach(() => {
    vi.useRealTimers();
    clearTerminalRegistry();
  });

  it('acknowledges every byte of every session exactly once, and with no timer', async () => {
    const emulator = { term: new ManualTerminal() as ManualTerminal | null };
    const { acks, clock, send, sent } = await shownTab(() => emulator.term, false);
    // From here on no timer ever fires.
    vi.useFakeTimers();

    send('s1', 'prompt $ ');
    send('s1', MARKER);
    send('s1', 'x\x1b[?2027$py');
    send('s9', 'a session no tab shows');
    // Bytes nothing will show, and those taken out, at once; the rest once parsed.
    expect(credited(acks, 's9')).toBe(sent('s9'));
    expect(credited(acks, 's1')).toBe(MARKER.length + '\x1b[?2027$p'.length);
    emulator.term?.parse();
    emulator.term?.parse();
    expect(credited(acks, 's1')).toBe(sent('s1'));

    send('s1', 'held by the terminal');
    send('s1', 'waiting behind it');
    const gone = emulator.term;
    emulator.term = null; // the tab's terminal went away with both
    send('s1', 'after it went, ünïcode');
    gone?.parse();
    expect(credited(acks, 's1')).toBe(sent('s1'));

    expect(acks.every(([, n]) => Number.isInteger(n) && n > 0)).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
    expect(clock.pendingCount).toBe(0);
  });

  it('keeps crediting a hidden page, whose timers do not run, well past the flow-control window', async () => {
    const term = new XTerm({ cols: 80, rows: 24, allowProposedApi: true });
    try {
      const { acks, send, sent } = await shownTab(() => term, true);
      vi.useFakeTimers();
      const line = `${'build output '.repeat(20)}\r\n`;
      for (let i = 0; i < 16; i++) {
        send('s1', line.repeat(512)); // 130 KiB
        await Promise.resolve();
      }
      expect(sent('s1')).toBeGreaterThan(2 * 1024 * 1024);
      expect(credited(acks, 's1')).toBe(sent('s1'));
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      term.dispose();
    }
  });
});

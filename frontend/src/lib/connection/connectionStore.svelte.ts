// The runtime state of every terminal tab's SSH connection, and the flow
// that moves it: connecting (with the host-key, password and passphrase
// prompts in between), starting the shell, streaming its output into the
// tab's terminal, telling a deliberate end from a dropped link, and
// bringing dropped links back on the back-off ladder and when the machine
// comes back online.
//
// Tabs belong to the workspace: their ids come from the caller, and what
// the store needs of a tab's view (its title, its terminal's size, closing
// a tab a failed connect opened) goes through the `ui` hooks.

import { t } from '../../i18n';
import { App } from '../bridge/generated';
import type { ConnSecurity, KeyPassphraseState, PasswordTarget, SSHConnectionParams, SessionInfo } from '../bridge/models';
import { bridge, type Bridge } from '../bridge/runtime';
import { errorText, isConnectFailure, parseBridgeError, reportError } from '../errors';
import { getTerminalHandle, writeToTab } from '../terminal/terminalRegistry';
import type { WriteAck } from '../terminal/terminalHandle';
import { TerminalStream, type CreditSink, type StreamTerminal } from '../terminal/terminalStream';
import type { WrapperMarker } from '../terminal/wrapperMarkers';
import {
  ATTACH_ONLY_FAILED,
  DEFAULT_CONNECT_OPTIONS,
  UNSAVED_HOST,
  buildConnectParams,
  connectDisplayName,
  failureAction,
  initialShellSize,
  needsHostKeyDecision,
  passwordTarget,
  reconnectOptions,
  savedHostId,
  settledResize,
  tabAfterFailure,
  targetId,
  tmuxIdentity,
  toConnectResult,
  type ConnectForm,
  type ConnectOptions,
  type TermSize,
} from './connectRules';
import type { ConnectionState, PendingHostKey, PendingPassphrase, PendingPassword, RemoteFacts } from './connectionState';
import { pickHostConnection as pickHost } from './connectionState';
import { ConnectionStates } from './connectionStates.svelte';
import { ExitSentinel } from './exitSentinel';
import { hostErrorStore, type HostErrorStore } from './hostErrorStore.svelte';
import { InitialCwdSender } from './initialCwd';
import {
  PromptQueue,
  hostKeyDecisionKey,
  passphraseDecisionKey,
  passwordDecisionKey,
  type PendingDecision,
} from './promptQueue';
import { ReconnectLadder, shouldReconnectAfterClose } from './reconnectPolicy';
import { subscribeSshEvents, type ClosedEvent, type WarningEvent } from './sshEvents';
import {
  CONNECTION_CLOSED_NOTICE,
  DISCONNECTED_NOTICE,
  NETWORK_BACK_NOTICE,
  RECONNECT_FAILED_NOTICE,
  reconnectingNotice,
  warningNotice,
} from './terminalNotices';
import { realTimers, type Timers } from './timers';

/** A host form as the workspace hands it over: the connect fields and the host's cached facts. */
export interface HostConnectForm extends ConnectForm {
  /** The stored secret, encrypted; decrypted when nothing else is at hand. */
  passwordHash?: string;
  cachedHostname?: string;
  cachedOs?: string;
  cachedShell?: string;
  cachedArch?: string;
}

/** What a view knows of its tab when the store kept nothing to reconnect with. */
export interface ReconnectFallback {
  form: HostConnectForm;
  persistent: boolean;
}

export interface ConnectCallOptions extends Partial<ConnectOptions> {
  /** The workspace opened the tab for this call: a failure closes it again. */
  newTab?: boolean;
  /**
   * A protected tab whose session is made by this connect (a new tab): the
   * wrapper's news that it made a fresh session is no news, and no
   * "recreated" notice is raised for it.
   */
  newSession?: boolean;
}

/**
 * How a connect ended without an error: the shell runs, the tab waits for
 * the user's answer, or the tab was closed or disconnected meanwhile.
 */
export type ConnectOutcome = 'connected' | 'prompt' | 'cancelled';

/** The bound operations the flow uses. */
export interface SshApi {
  SSHConnect(params: SSHConnectionParams): Promise<SessionInfo>;
  SSHStartShell(id: string, cols: number, rows: number, tmuxUUID: string, attachOnly: boolean): Promise<void>;
  SSHWrite(id: string, text: string): Promise<void>;
  SSHResize(id: string, cols: number, rows: number): Promise<void>;
  SSHDisconnect(id: string): Promise<void>;
  AcceptHostKey(host: string, port: number, fingerprint: string): Promise<void>;
  HostPasswordHeld(target: PasswordTarget | null): Promise<boolean>;
  RememberHostPassword(target: PasswordTarget | null, password: string): Promise<void>;
  ForgetHostPassword(target: PasswordTarget | null): Promise<void>;
  KeyPassphraseState(path: string): Promise<KeyPassphraseState>;
  UnlockKey(path: string, passphrase: string): Promise<void>;
  DecryptPassword(encrypted: string): Promise<string>;
}

/** What the store needs of the tabs' views; every hook is optional. */
export interface ConnectionUi {
  setTitle?(tabId: string, title: string): void;
  /** A tab the failed connect had opened goes away. */
  closeTab?(tabId: string): void;
  focus?(tabId: string): void;
  /** The terminal's fitted size, if it has one yet. */
  fittedSize?(tabId: string): TermSize | undefined;
  /** The tab's last known remote directory (a plain tab goes back there on reconnect). */
  lastCwd?(tabId: string): string | undefined;
  /** Output arrived for the tab. */
  activity?(tabId: string): void;
}

export interface ConnectionStoreOptions {
  api?: SshApi;
  /** Events, output streams and acknowledgements: the window's bridge. */
  events?: () => Pick<Bridge, 'on' | 'onStream' | 'ack'>;
  timers?: Timers;
  write?: (tabId: string, data: string | Uint8Array, ack?: WriteAck) => boolean;
  /** Waits two animation frames. */
  afterFrames?: () => Promise<void>;
  report?: (error: unknown, hostLabel: string) => void;
  hostErrors?: HostErrorStore;
  ui?: ConnectionUi;
  now?: () => Date;
  /** Where "online" is announced (the window). */
  onlineTarget?: Pick<EventTarget, 'addEventListener' | 'removeEventListener'> | null;
}

type HostKeyAnswer = true;

interface Waiting {
  form: HostConnectForm;
  options: ConnectOptions;
}

export interface HostKeyPromptView {
  key: string;
  tabIds: string[];
  host: string;
  port: number;
  displayName: string;
  fingerprint: string;
  previousFingerprint?: string;
}

export interface PasswordPromptView {
  key: string;
  tabIds: string[];
  form: HostConnectForm;
  target: PasswordTarget;
  retry: boolean;
}

export interface PassphrasePromptView {
  key: string;
  tabIds: string[];
  keyPath: string;
  retry: boolean;
}

function defaultAfterFrames(): Promise<void> {
  const raf = globalThis.requestAnimationFrame?.bind(globalThis);
  if (!raf) return new Promise((r) => globalThis.setTimeout(r, 32));
  return new Promise((r) => raf(() => raf(() => r())));
}

function defaultFittedSize(tabId: string): TermSize | undefined {
  return getTerminalHandle(tabId)?.fit();
}

function facts(form: HostConnectForm): Partial<RemoteFacts> {
  return {
    remoteHost: form.cachedHostname ?? '',
    remoteShell: form.cachedShell ?? '',
    remoteOs: form.cachedOs ?? '',
    remoteArch: form.cachedArch ?? '',
  };
}

function fullOptions(o: Partial<ConnectOptions> = {}): ConnectOptions {
  const out: ConnectOptions = {
    persistent: o.persistent ?? DEFAULT_CONNECT_OPTIONS.persistent,
    attachOnly: o.attachOnly ?? DEFAULT_CONNECT_OPTIONS.attachOnly,
    quiet: o.quiet ?? DEFAULT_CONNECT_OPTIONS.quiet,
    keepTabOnFailure: o.keepTabOnFailure ?? DEFAULT_CONNECT_OPTIONS.keepTabOnFailure,
  };
  if (o.initialCwd !== undefined) out.initialCwd = o.initialCwd;
  return out;
}

/** The terminal of the tab a session's output goes to. */
interface TabTerminal extends StreamTerminal {
  tabId: string;
}

/** The error a cancelled prompt leaves on its tabs. */
class PromptCancelled extends Error {}

export class ConnectionStore {
  readonly states = new ConnectionStates();

  readonly #api: SshApi;
  readonly #events: NonNullable<ConnectionStoreOptions['events']>;
  readonly #timers: Timers;
  readonly #write: NonNullable<ConnectionStoreOptions['write']>;
  readonly #afterFrames: () => Promise<void>;
  readonly #report: (error: unknown, hostLabel: string) => void;
  readonly #hostErrors: HostErrorStore;
  #ui: ConnectionUi;
  readonly #now: () => Date;
  readonly #onlineTarget: ConnectionStoreOptions['onlineTarget'];

  readonly #sentinel: ExitSentinel;
  /** Protected tabs whose connect makes their first session. */
  readonly #newSessions = new Set<string>();
  readonly #initialCwd: InitialCwdSender;
  readonly #ladder: ReconnectLadder;
  /** Acknowledges session output; the bridge's once started. */
  #credit: CreditSink = () => undefined;
  /** The output stream of each session that has sent some. */
  readonly #streams = new Map<string, TerminalStream<TabTerminal>>();

  /** Bumped on every change of the prompt queues, so views follow them. */
  #promptVersion = $state(0);
  readonly #hostKeys: PromptQueue<HostKeyAnswer, Waiting>;
  readonly #passphrases: PromptQueue<string, Waiting>;
  readonly #passwords: PromptQueue<string, Waiting>;

  /** Tabs the user closed or disconnected (or whose next close was announced). */
  readonly #userClosed = new Set<string>();
  /** Keys the user was asked about during this run. */
  readonly #keysAsked = new Set<string>();
  /** The options each tab was last connected with. */
  readonly #tabOptions = new Map<string, ConnectOptions>();
  /** The size each tab last had. */
  readonly #sizes = new Map<string, TermSize>();
  #unsubscribe: (() => void) | null = null;
  readonly #onOnline = () => this.networkOnline();

  constructor(options: ConnectionStoreOptions = {}) {
    this.#api = options.api ?? App;
    this.#events = options.events ?? bridge;
    this.#timers = options.timers ?? realTimers;
    this.#write = options.write ?? writeToTab;
    this.#afterFrames = options.afterFrames ?? defaultAfterFrames;
    this.#report = options.report ?? ((e, host) => void reportError(e, host));
    this.#hostErrors = options.hostErrors ?? hostErrorStore;
    this.#ui = options.ui ?? {};
    this.#now = options.now ?? (() => new Date());
    this.#onlineTarget = options.onlineTarget === undefined ? globalThis.window : options.onlineTarget;

    this.#sentinel = new ExitSentinel(this.#timers);
    this.#initialCwd = new InitialCwdSender((id, text) => this.#api.SSHWrite(id, text), this.#timers);
    this.#ladder = new ReconnectLadder({
      timers: this.#timers,
      attempt: (tabId, attempt) => this.#ladderAttempt(tabId, attempt),
      onScheduled: (tabId, attempt) => void this.states.apply(tabId, { type: 'reconnect-attempt', attempt }),
      onGiveUp: (tabId) => {
        this.#write(tabId, RECONNECT_FAILED_NOTICE);
        this.states.apply(tabId, { type: 'reconnect-gave-up' });
      },
    });
    const queueOptions = { timers: this.#timers, onChange: () => void this.#promptVersion++ };
    this.#hostKeys = new PromptQueue(queueOptions);
    this.#passphrases = new PromptQueue(queueOptions);
    this.#passwords = new PromptQueue(queueOptions);
  }

  // ---- life of the store ----------------------------------------------

  /** Hands the store the workspace's tab hooks (title, closing, terminal size, last directory). */
  setUi(ui: ConnectionUi): void {
    this.#ui = { ...this.#ui, ...ui };
  }

  /** Listens to the shell events and the network's return. Call once, after the bridge exists. */
  start(): void {
    if (this.#unsubscribe) return;
    const events = this.#events();
    // Output received while listening is acknowledged even if it is parsed after a stop.
    this.#credit = (id, n) => events.ack(id, n);
    const off = subscribeSshEvents(events, {
      output: (sessionId, bytes) => this.#onOutput(sessionId, bytes),
      closed: (e) => this.#onClosed(e),
      warning: (e) => this.#onWarning(e),
    });
    this.#onlineTarget?.addEventListener('online', this.#onOnline);
    this.#unsubscribe = () => {
      off();
      this.#onlineTarget?.removeEventListener('online', this.#onOnline);
    };
  }

  /** Stops listening and every timer; output already received is still acknowledged once written. */
  stop(): void {
    this.#unsubscribe?.();
    this.#unsubscribe = null;
    this.#ladder.cancelAll();
    this.#streams.clear();
  }

  // ---- reading ----------------------------------------------------------

  get(tabId: string): ConnectionState | undefined {
    return this.states.get(tabId);
  }

  getConnections(): ConnectionState[] {
    return this.states.getConnections();
  }

  pickHostConnection(connections: Iterable<ConnectionState>, hostId: number): ConnectionState | undefined {
    return pickHost(connections, hostId);
  }

  get pendingHostKeyConn(): ConnectionState | undefined {
    return this.states.pendingHostKeyConn;
  }

  get pendingPassphraseConn(): ConnectionState | undefined {
    return this.states.pendingPassphraseConn;
  }

  get pendingPasswordConn(): ConnectionState | undefined {
    return this.states.pendingPasswordConn;
  }

  /** The host-key question shown now, or null. */
  get hostKeyPrompt(): HostKeyPromptView | null {
    const d = this.#current(this.#hostKeys);
    const pending = d && this.#pendingOf(d, 'pendingHostKey');
    if (!d || !pending) return null;
    const view: HostKeyPromptView = {
      key: d.key,
      tabIds: d.waiterIds,
      host: pending.form.hostName,
      port: pending.form.port,
      displayName: connectDisplayName(pending.form),
      fingerprint: pending.fingerprint,
    };
    if (pending.previousFingerprint) view.previousFingerprint = pending.previousFingerprint;
    return view;
  }

  /** The password question shown now, or null. */
  get passwordPrompt(): PasswordPromptView | null {
    const d = this.#current(this.#passwords);
    const pending = d && this.#pendingOf(d, 'pendingPassword');
    if (!d || !pending) return null;
    return { key: d.key, tabIds: d.waiterIds, form: pending.form, target: pending.target, retry: pending.retry };
  }

  /** The passphrase question shown now, or null. */
  get passphrasePrompt(): PassphrasePromptView | null {
    const d = this.#current(this.#passphrases);
    const pending = d && this.#pendingOf(d, 'pendingPassphrase');
    if (!d || !pending) return null;
    return { key: d.key, tabIds: d.waiterIds, keyPath: pending.keyPath, retry: pending.retry };
  }

  #current<A>(queue: PromptQueue<A, Waiting>): PendingDecision<Waiting> | null {
    void this.#promptVersion;
    return queue.current();
  }

  #pendingOf<K extends 'pendingHostKey' | 'pendingPassword' | 'pendingPassphrase'>(
    d: PendingDecision<Waiting>,
    which: K,
  ): NonNullable<ConnectionState[K]> | undefined {
    for (const id of d.waiterIds) {
      const p = this.states.get(id)?.[which];
      if (p) return p as NonNullable<ConnectionState[K]>;
    }
    return undefined;
  }

  // ---- connecting ---------------------------------------------------------

  /**
   * Connects `tabId` with a host form. Resolves "connected" once the shell
   * runs, or "prompt" when the tab waits for an answer from the user (it
   * resumes by itself once answered). A failure is recorded on the tab and
   * the host, reported (unless quiet), and thrown.
   */
  async connect(tabId: string, form: HostConnectForm, options: ConnectCallOptions = {}): Promise<ConnectOutcome> {
    this.#ladder.cancel(tabId);
    this.#userClosed.delete(tabId);
    if (options.newSession) this.#newSessions.add(tabId);
    else this.#newSessions.delete(tabId);
    return this.#connect(tabId, form, fullOptions(options), options.newTab ?? false);
  }

  async #connect(
    tabId: string,
    form: HostConnectForm,
    options: ConnectOptions,
    newTab: boolean,
    retry = false,
  ): Promise<ConnectOutcome> {
    if (savedHostId(form) === null) throw new Error(UNSAVED_HOST);
    this.#removeFromQueues(tabId);
    this.#tabOptions.set(tabId, options);
    this.states.apply(tabId, { type: 'connecting', form, retry });
    // A new connect supersedes the tab's earlier session: its close no longer concerns the tab.
    this.states.apply(tabId, { type: 'session', sessionId: '' });
    try {
      return await this.#dial(tabId, form, options);
    } catch (err) {
      return this.#failed(tabId, form, options, newTab, err);
    }
  }

  async #dial(tabId: string, form: HostConnectForm, options: ConnectOptions): Promise<ConnectOutcome> {
    const method = form.authMethod;
    const keyPath = form.keyPath ?? '';
    let password = form.password ?? '';
    let held = false;
    if (method === 'password' && password === '') {
      held = await this.#api.HostPasswordHeld(passwordTarget(form)).catch(() => false);
    }
    if (!held && password === '' && (method === 'password' || method === 'key') && form.passwordHash) {
      password = await this.#api.DecryptPassword(form.passwordHash).catch(() => '');
    }
    if (method === 'key' && keyPath !== '' && password === '') {
      const state = await this.#api.KeyPassphraseState(keyPath).catch(() => null);
      if (state?.needed && !state.unlocked) {
        this.#askPassphrase(tabId, form, options, keyPath, false);
        return 'prompt';
      }
    }
    if (method === 'password' && password === '' && !held) {
      this.#askPassword(tabId, form, options, false);
      return 'prompt';
    }

    const result = toConnectResult(await this.#api.SSHConnect(buildConnectParams(form, password)));
    if (needsHostKeyDecision(result.status)) {
      this.#askHostKey(tabId, form, options, result.fingerprint, result.previousFingerprint);
      return 'prompt';
    }
    const sessionId = result.id;
    const drop = (): void => {
      this.#sentinel.forget(sessionId);
      this.#initialCwd.forget(sessionId);
      void this.#api.SSHDisconnect(sessionId).catch(() => undefined);
    };
    if (this.#abandoned(tabId)) {
      drop();
      return 'cancelled';
    }
    try {
      await this.#startShell(tabId, sessionId, options);
    } catch (err) {
      drop();
      throw err;
    }
    if (this.#abandoned(tabId)) {
      drop();
      return 'cancelled';
    }
    this.#connected(tabId, sessionId, form, result.security);
    return 'connected';
  }

  /** The tab went away or was disconnected while its connect ran. */
  #abandoned(tabId: string): boolean {
    return !this.states.get(tabId) || this.#userClosed.has(tabId);
  }

  async #startShell(tabId: string, sessionId: string, options: ConnectOptions): Promise<void> {
    const fitted = this.#fitted(tabId);
    const size = initialShellSize(fitted, this.#sizes.get(tabId));
    // The close event finds tabs by session: the session is on the tab before anything can close it.
    this.states.apply(tabId, { type: 'session', sessionId });
    const attached = options.attachOnly ? this.#sentinel.waitForAttach(sessionId) : null;
    if (!options.attachOnly) this.#initialCwd.remember(sessionId, options.initialCwd);
    await this.#api.SSHStartShell(sessionId, size.cols, size.rows, tmuxIdentity(tabId, options), options.attachOnly);
    if (attached && !(await attached)) throw new Error(ATTACH_ONLY_FAILED);
    this.#sizes.set(tabId, size);
    void this.#settleSize(tabId, sessionId, size);
  }

  async #settleSize(tabId: string, sessionId: string, sent: TermSize): Promise<void> {
    await this.#afterFrames();
    if (this.states.get(tabId)?.sessionId !== sessionId) return;
    const next = settledResize(this.#fitted(tabId), sent);
    if (!next) return;
    this.#sizes.set(tabId, next);
    await this.#api.SSHResize(sessionId, next.cols, next.rows).catch(() => undefined);
  }

  #fitted(tabId: string): TermSize | undefined {
    try {
      return (this.#ui.fittedSize ?? defaultFittedSize)(tabId);
    } catch {
      return undefined;
    }
  }

  #connected(tabId: string, sessionId: string, form: HostConnectForm, security: ConnSecurity | null): void {
    this.states.apply(tabId, {
      type: 'connected',
      sessionId,
      form,
      security,
      facts: facts(form),
      connectedAt: this.#now().toISOString(),
    });
    const hostId = savedHostId(form);
    if (hostId !== null) this.#hostErrors.clear(hostId);
    this.#ui.setTitle?.(tabId, connectDisplayName(form));
    this.#ui.focus?.(tabId);
  }

  #failed(tabId: string, form: HostConnectForm, options: ConnectOptions, newTab: boolean, err: unknown): ConnectOutcome {
    const parsed = parseBridgeError(err);
    const action = failureAction(parsed.code, form, this.#keysAsked);
    if (action.kind === 'passphrase') {
      this.#askPassphrase(tabId, form, options, action.keyPath, action.retry);
      return 'prompt';
    }
    if (action.kind === 'password') {
      if (action.forgetHeld) void this.#api.ForgetHostPassword(passwordTarget(form)).catch(() => undefined);
      this.#askPassword(tabId, form, options, action.retry);
      return 'prompt';
    }
    const message = errorText(err, t);
    const hostId = savedHostId(form);
    if (hostId !== null) this.#hostErrors.set(hostId, message);
    if (tabAfterFailure({ createdByThisCall: newTab, options }) === 'close') {
      this.#forgetTab(tabId);
      this.#ui.closeTab?.(tabId);
    } else {
      this.states.apply(tabId, { type: 'failed', message });
      this.#ui.setTitle?.(tabId, t('connection.errorTitle'));
    }
    if (!options.quiet || isConnectFailure(err)) this.#report(err, connectDisplayName(form));
    throw err;
  }

  // ---- prompts ------------------------------------------------------------

  #askHostKey(tabId: string, form: HostConnectForm, options: ConnectOptions, fingerprint: string, previous: string): void {
    const pending: PendingHostKey = { fingerprint, form, options };
    if (previous) pending.previousFingerprint = previous;
    this.states.apply(tabId, { type: 'host-key-prompt', pending });
    this.#hostKeys.enqueue(hostKeyDecisionKey(form.hostName, form.port, fingerprint), {
      id: tabId,
      payload: { form, options },
      resume: () => this.#resume(tabId, form, options),
      reject: (reason) => {
        if (!(reason instanceof PromptCancelled)) {
          this.#promptFailed(tabId, reason);
          return;
        }
        this.states.apply(tabId, { type: 'host-key-rejected' });
        this.#ui.setTitle?.(tabId, t('hostkey.rejectedTab'));
      },
    });
  }

  #askPassphrase(tabId: string, form: HostConnectForm, options: ConnectOptions, keyPath: string, retry: boolean): void {
    this.#keysAsked.add(keyPath);
    const pending: PendingPassphrase = { keyPath, form, retry, options };
    this.states.apply(tabId, { type: 'passphrase-prompt', pending });
    this.#passphrases.enqueue(passphraseDecisionKey(keyPath), {
      id: tabId,
      payload: { form, options },
      resume: () => this.#resume(tabId, form, options),
      reject: (reason) => this.#promptFailed(tabId, reason),
    });
  }

  #askPassword(tabId: string, form: HostConnectForm, options: ConnectOptions, retry: boolean): void {
    const target = passwordTarget(form);
    const pending: PendingPassword = { target, form, retry, options };
    this.states.apply(tabId, { type: 'password-prompt', pending });
    this.#passwords.enqueue(passwordDecisionKey(targetId(target)), {
      id: tabId,
      payload: { form, options },
      resume: () => this.#resume(tabId, form, options),
      reject: (reason) => this.#promptFailed(tabId, reason),
    });
  }

  /** An answered prompt carries the tab's connect on, with the options it was first called with. */
  async #resume(tabId: string, form: HostConnectForm, options: ConnectOptions): Promise<void> {
    if (!this.states.get(tabId)) return;
    try {
      await this.#connect(tabId, form, options, false);
    } catch {
      // Recorded and reported by the connect itself.
    }
  }

  #promptFailed(tabId: string, reason: unknown): void {
    if (reason instanceof PromptCancelled) {
      this.states.apply(tabId, { type: 'prompt-cancelled', message: t('connection.locked') });
      this.#ui.setTitle?.(tabId, t('connection.locked'));
      return;
    }
    this.states.apply(tabId, { type: 'failed', message: errorText(reason, t) });
    this.#ui.setTitle?.(tabId, t('connection.errorTitle'));
  }

  /** Trusts the key the host-key prompt shows and resumes every tab that waits for it. */
  async trustHostKey(): Promise<void> {
    const prompt = this.hostKeyPrompt;
    if (!prompt) return;
    try {
      await this.#api.AcceptHostKey(prompt.host, prompt.port, prompt.fingerprint);
    } catch (err) {
      this.#hostKeys.reject(prompt.key, err);
      this.#report(err, prompt.displayName);
      return;
    }
    await this.#hostKeys.answer(prompt.key, true);
  }

  /** Rejects the key the prompt shows: its tabs stay unconnected and may try again. */
  rejectHostKey(): void {
    const prompt = this.hostKeyPrompt;
    if (prompt) this.#hostKeys.reject(prompt.key, new PromptCancelled());
  }

  /** Dials a tab whose host key was rejected once more (which shows the key again). */
  async retryRejectedHostKey(tabId: string): Promise<ConnectOutcome | null> {
    const rejected = this.states.get(tabId)?.rejectedHostKey;
    if (!rejected) return null;
    return this.connect(tabId, rejected.form, rejected.options).catch(() => null);
  }

  /** Unlocks the key the passphrase prompt asks about, then resumes every tab that waits for it. */
  async submitPassphrase(text: string): Promise<void> {
    const prompt = this.passphrasePrompt;
    if (!prompt || text === '') return;
    try {
      await this.#api.UnlockKey(prompt.keyPath, text);
    } catch (err) {
      if (parseBridgeError(err).code === 'KEY_002') {
        for (const tabId of prompt.tabIds) {
          const pending = this.states.get(tabId)?.pendingPassphrase;
          if (pending) this.states.apply(tabId, { type: 'passphrase-prompt', pending: { ...pending, retry: true } });
        }
        return;
      }
      this.#passphrases.reject(prompt.key, err);
      this.#report(err, prompt.keyPath);
      return;
    }
    await this.#passphrases.answer(prompt.key, text);
  }

  cancelPassphrase(): void {
    const prompt = this.passphrasePrompt;
    if (prompt) this.#passphrases.reject(prompt.key, new PromptCancelled());
  }

  /** Keeps the typed password for its target (in memory only) and resumes every tab that waits for it. */
  async submitPassword(text: string): Promise<void> {
    const prompt = this.passwordPrompt;
    if (!prompt || text === '') return;
    try {
      await this.#api.RememberHostPassword(prompt.target, text);
    } catch (err) {
      this.#passwords.reject(prompt.key, err);
      this.#report(err, connectDisplayName(prompt.form));
      return;
    }
    await this.#passwords.answer(prompt.key, text);
  }

  cancelPassword(): void {
    const prompt = this.passwordPrompt;
    if (prompt) this.#passwords.reject(prompt.key, new PromptCancelled());
  }

  // ---- the shell ------------------------------------------------------------

  /** Keystrokes (or pasted text) for the tab's shell. */
  async sendInput(tabId: string, text: string): Promise<void> {
    const sessionId = this.states.get(tabId)?.sessionId;
    if (!sessionId || text === '') return;
    await this.#api.SSHWrite(sessionId, text);
  }

  /** The tab's terminal has a new size; the shell is told (errors ignored). */
  async resize(tabId: string, cols: number, rows: number): Promise<void> {
    if (!(cols > 0 && rows > 0)) return;
    this.#sizes.set(tabId, { cols, rows });
    const sessionId = this.states.get(tabId)?.sessionId;
    if (!sessionId) return;
    await this.#api.SSHResize(sessionId, cols, rows).catch(() => undefined);
  }

  #onOutput(sessionId: string, bytes: Uint8Array): void {
    const tab = this.#stream(sessionId).push(bytes);
    if (!tab) return;
    this.#ui.activity?.(tab.tabId);
    this.#initialCwd.output(sessionId);
  }

  /** The session's output stream: markers to the sentinel, unanswered mode queries answered, bytes to its tab. */
  #stream(sessionId: string): TerminalStream<TabTerminal> {
    let stream = this.#streams.get(sessionId);
    if (stream) return stream;
    stream = new TerminalStream<TabTerminal>(sessionId, {
      quietFresh: () => {
        const tab = this.states.forSession(sessionId);
        return tab !== undefined && this.#newSessions.has(tab.tabId);
      },
      terminal: () => {
        const tab = this.states.forSession(sessionId);
        if (!tab) return null;
        const { tabId } = tab;
        return { tabId, write: (data, ack) => void this.#write(tabId, data, ack) };
      },
      credit: (id, n) => this.#credit(id, n),
      reply: (id, reply) => void this.#api.SSHWrite(id, String.fromCharCode(...reply)).catch(() => undefined),
      markers: (markers) => this.#onMarkers(sessionId, markers),
    });
    this.#streams.set(sessionId, stream);
    return stream;
  }

  #onMarkers(sessionId: string, markers: WrapperMarker[]): void {
    if (!this.#sentinel.note(sessionId, markers).sessionRecreated) return;
    const tab = this.states.forSession(sessionId);
    if (!tab) return;
    // The first session of a new protected tab is made on purpose.
    if (this.#newSessions.delete(tab.tabId)) return;
    this.states.apply(tab.tabId, { type: 'session-recreated' });
  }

  #onClosed(e: ClosedEvent): void {
    const verdict = this.#sentinel.closed(e.sessionId, e.exitStatus);
    this.#streams.delete(e.sessionId);
    this.#initialCwd.forget(e.sessionId);
    const tab = this.states.forSession(e.sessionId);
    if (!tab) return;
    this.#write(tab.tabId, CONNECTION_CLOSED_NOTICE);
    const reconnect = shouldReconnectAfterClose({
      deliberate: verdict.endedOnPurpose,
      hasHost: tab.hostId !== null,
      hasReconnectForm: tab.reconnectFormData != null,
      userClosed: this.#userClosed.has(tab.tabId),
    });
    this.states.apply(tab.tabId, { type: 'closed', reconnect });
    if (reconnect) this.#ladder.start(tab.tabId, 1);
    else this.#userClosed.delete(tab.tabId);
  }

  #onWarning(e: WarningEvent): void {
    const tab = this.states.forSession(e.sessionId);
    if (tab) this.#write(tab.tabId, warningNotice(e.text));
  }

  // ---- reconnecting ---------------------------------------------------------

  async #ladderAttempt(tabId: string, attempt: number): Promise<boolean> {
    const tab = this.states.get(tabId);
    const form = tab?.reconnectFormData as HostConnectForm | undefined;
    if (!tab || !form) return true;
    if (tab.status === 'connected') return true;
    this.#write(tabId, reconnectingNotice(attempt));
    const isProtected = this.#tabOptions.get(tabId)?.persistent ?? false;
    const options = fullOptions({ ...reconnectOptions('ladder', isProtected, this.#ui.lastCwd?.(tabId)), quiet: true });
    try {
      this.#newSessions.delete(tabId);
      await this.#connect(tabId, form, options, false, true);
      // Connected, or waiting for the user: either way the ladder's part is done.
      return true;
    } catch {
      if (this.states.get(tabId)) this.states.apply(tabId, { type: 'reconnect-attempt', attempt });
      return false;
    }
  }

  /** The machine is online again: tabs that want their connection back start the ladder over. */
  networkOnline(): void {
    const started = this.#ladder.resumeOnline(this.getConnections());
    for (const tabId of started) this.#write(tabId, NETWORK_BACK_NOTICE);
  }

  /** Connects a tab again by hand: a protected one re-attaches only and is kept if that fails. */
  async reconnect(tabId: string, fallback?: ReconnectFallback): Promise<ConnectOutcome | null> {
    return this.#reconnectAs(tabId, 'manual', fallback);
  }

  /** Brings a protected tab back with create-or-attach. */
  async restartProtectedSession(tabId: string, fallback?: ReconnectFallback): Promise<ConnectOutcome | null> {
    return this.#reconnectAs(tabId, 'restart', fallback);
  }

  async #reconnectAs(tabId: string, reason: 'manual' | 'restart', fallback?: ReconnectFallback): Promise<ConnectOutcome | null> {
    const tab = this.states.get(tabId);
    // A tab the user disconnected keeps no reconnect data: its view knows the host.
    const form = (tab?.reconnectFormData ?? tab?.rejectedHostKey?.form ?? fallback?.form) as HostConnectForm | undefined;
    if (!tab || !form) return null;
    const isProtected = this.#tabOptions.get(tabId)?.persistent ?? fallback?.persistent ?? false;
    const lastCwd = isProtected ? undefined : this.#ui.lastCwd?.(tabId);
    const old = tab.sessionId;
    if (old) {
      this.#userClosed.add(tabId);
      await this.#api.SSHDisconnect(old).catch(() => undefined);
    }
    return this.connect(tabId, form, { ...reconnectOptions(reason, isProtected, lastCwd), quiet: false });
  }

  // ---- ending -----------------------------------------------------------------

  /** The user disconnects the tab: no reconnect, the tab stays. */
  async disconnect(tabId: string): Promise<void> {
    const tab = this.states.get(tabId);
    this.#ladder.cancel(tabId);
    this.#removeFromQueues(tabId);
    this.#userClosed.add(tabId);
    if (!tab) return;
    if (tab.sessionId) await this.#api.SSHDisconnect(tab.sessionId).catch(() => undefined);
    this.states.apply(tabId, { type: 'disconnected' });
    this.#ui.setTitle?.(tabId, tab.displayName);
    this.#write(tabId, DISCONNECTED_NOTICE);
  }

  /** The next close of the tab's session is deliberate (e.g. its tmux session is being killed). */
  markIntentionalClose(tabId: string): void {
    this.#userClosed.add(tabId);
  }

  unmarkIntentionalClose(tabId: string): void {
    this.#userClosed.delete(tabId);
  }

  acknowledgeSessionRecreated(tabId: string): void {
    this.states.apply(tabId, { type: 'session-recreated-acknowledged' });
  }

  /** The tab is going away: timers stop, the session ends in the background, the state is dropped. */
  cleanupTab(tabId: string): void {
    const sessionId = this.states.get(tabId)?.sessionId;
    this.#forgetTab(tabId);
    if (sessionId) void this.#api.SSHDisconnect(sessionId).catch(() => undefined);
  }

  disconnectAndRemove(tabId: string): void {
    this.cleanupTab(tabId);
  }

  #forgetTab(tabId: string): void {
    this.#newSessions.delete(tabId);
    this.#ladder.cancel(tabId);
    this.#removeFromQueues(tabId);
    const sessionId = this.states.get(tabId)?.sessionId;
    if (sessionId) {
      this.#sentinel.forget(sessionId);
      this.#initialCwd.forget(sessionId);
      this.#streams.delete(sessionId);
    }
    this.#userClosed.delete(tabId);
    this.#tabOptions.delete(tabId);
    this.#sizes.delete(tabId);
    this.states.remove(tabId);
  }

  #removeFromQueues(tabId: string): void {
    this.#hostKeys.remove(tabId);
    this.#passphrases.remove(tabId);
    this.#passwords.remove(tabId);
  }
}

/** The main window's connection flow. */
export const connectionStore = new ConnectionStore();

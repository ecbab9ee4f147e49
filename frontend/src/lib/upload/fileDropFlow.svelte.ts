// The dropped-file flow of the main window: find the destination, plan the
// transfer, confirm it, ask about files that already exist, run it with a
// progress panel. One flow at a time; a drop while one is under way is
// ignored.
//
// Desktop windows get local paths ("files:dropped") and the backend plans
// and sends them. In browser mode the page only has the files' contents, so
// it plans against remote listings and sends the bytes in pieces itself.

import { t } from '../../i18n';
import { App } from '../bridge/generated';
import type { UploadEntry, UploadPlan, UploadResult } from '../bridge/models';
import { bridge, type Bridge } from '../bridge/runtime';
import { reportError } from '../errors';
import { toasts } from '../stores/toastStore.svelte';
import { planBrowserUpload, type BrowserEntry, type DroppedTree } from './browserPlan';
import { readDropped, treeOfFiles, type DroppedItem } from './droppedEntries';
import {
  baseName,
  dropConfirmation,
  dropTargetOf,
  mergePlans,
  readDroppedFiles,
  type Destination,
  type DropConfirmation,
  type DropTarget,
  type PlanOf,
} from './fileDrop';
import { PieceUpload, type PieceApi } from './pieceUpload';
import { answerConflict, conflictsDone, filesToUpload, startConflicts, type ConflictAnswer, type ConflictState } from './uploadConflicts';
import { initialProgress, readProgress, type UploadProgressEvent } from './uploadProgress';

export type UploadApi = PieceApi & Pick<typeof App, 'SFTPPlanUpload' | 'SFTPRunUpload' | 'SFTPCancelUpload' | 'SFTPList'>;

/** What the flow needs to know about a shell tab a file was dropped on. */
export interface ShellTarget {
  /** The tab's SSH session; empty when it has none. */
  sessionId: string;
  /** The session is connected. */
  live: boolean;
  /** The working directory the shell last reported. */
  cwd?: string;
  /** The host may offer SFTP (only a scan's "no" rules it out). */
  sftp: boolean;
  /** The host's name, for toasts. */
  hostLabel?: string;
}

export interface ShellLookup {
  /** The shell tab with this id; null when the tab is no shell. */
  shell(tabId: string): ShellTarget | null;
}

export interface FileDropFlowOptions {
  shells: ShellLookup;
  api?: UploadApi;
  events?: () => Pick<Bridge, 'on'>;
  now?: () => number;
}

/** The conflict question on screen: the file and how many more are to be asked after it. */
export interface ConflictQuestion {
  entry: UploadEntry;
  remaining: number;
}

interface Runner<E extends UploadEntry> {
  /** Progress comes as backend events rather than from the runner itself. */
  readonly viaEvents: boolean;
  run(sessionId: string, dirs: string[], files: E[]): Promise<UploadResult>;
  cancel(): void;
}

function emptyPlan(): PlanOf {
  return { dirs: [], files: [], skipped: [], totalBytes: 0 };
}

/** A backend plan with its lists present. */
function planOf(plan: UploadPlan | null | undefined): PlanOf {
  if (!plan) return emptyPlan();
  return { dirs: plan.dirs ?? [], files: plan.files ?? [], skipped: plan.skipped ?? [], totalBytes: plan.totalBytes ?? 0 };
}

export class FileDropFlow {
  /** The confirmation on screen; null when none. */
  confirmation = $state<DropConfirmation | null>(null);
  /** The conflict question on screen; null when none. */
  question = $state<ConflictQuestion | null>(null);
  /** The progress panel; null when no transfer runs. */
  progress = $state<UploadProgressEvent | null>(null);

  readonly #shells: ShellLookup;
  readonly #api: UploadApi;
  readonly #events: () => Pick<Bridge, 'on'>;
  readonly #now: () => number;
  #busy = false;
  #stopped = false;
  #answerConfirm: ((ok: boolean) => void) | null = null;
  #answerQuestion: ((answer: ConflictAnswer) => void) | null = null;
  #running: Runner<never> | null = null;

  constructor(options: FileDropFlowOptions) {
    this.#shells = options.shells;
    this.#api = options.api ?? App;
    this.#events = options.events ?? bridge;
    this.#now = options.now ?? Date.now;
  }

  /** A flow is under way (planning, asking or sending). */
  get busy(): boolean {
    return this.#busy;
  }

  /** Listens for desktop drops and transfer progress; the returned function ends it all. */
  start(): () => void {
    this.#stopped = false;
    const events = this.#events();
    const offs = [
      events.on('files:dropped', (data) => void this.dropDesktop(data)),
      events.on('sftp:upload:progress', (data) => {
        if (!this.#running?.viaEvents || !this.progress) return;
        const p = readProgress(data);
        if (p) this.progress = p;
      }),
    ];
    return () => {
      for (const off of offs) off();
      this.stop();
    };
  }

  /** Ends what is under way: open questions are answered "cancel", a transfer is cancelled. */
  stop(): void {
    this.#stopped = true;
    this.#answerConfirm?.(false);
    this.#answerQuestion?.('cancel');
    this.#running?.cancel();
  }

  /** "files:dropped" from the desktop shell: local paths the backend plans and sends. */
  async dropDesktop(data: unknown): Promise<void> {
    const dropped = readDroppedFiles(data);
    if (!dropped || dropped.paths.length === 0) return;
    const target = dropTargetOf(dropped.attributes);
    if (!target) return;
    await this.#flow(target, (dest) => this.#planPaths(dest, dropped.paths), this.#backendRunner());
  }

  /** An HTML5 drop (browser mode) on an element with these attributes. */
  async dropBrowser(attributes: Readonly<Record<string, string>>, items: readonly DroppedItem[]): Promise<void> {
    if (items.length === 0) return;
    const target = dropTargetOf(attributes);
    if (!target) return;
    await this.#flow(target, (dest) => this.#planTree(dest, () => readDropped(items)), this.#pageRunner());
  }

  /** Files chosen in the page's own picker, for a directory of the file tree. */
  async uploadPicked(sessionId: string, dir: string, files: readonly File[]): Promise<void> {
    if (files.length === 0) return;
    const target: DropTarget = { kind: 'files', sessionId, dir };
    await this.#flow(target, (dest) => this.#planTree(dest, async () => treeOfFiles(files)), this.#pageRunner());
  }

  /** The confirmation's answer. */
  confirm(ok: boolean): void {
    this.#answerConfirm?.(ok);
  }

  /** The conflict dialog's answer. */
  answer(answer: ConflictAnswer): void {
    this.#answerQuestion?.(answer);
  }

  /** The progress panel's Cancel. */
  cancelRun(): void {
    this.#running?.cancel();
  }

  #destination(target: DropTarget): Destination | null {
    if (target.kind === 'files') return { kind: 'files', sessionId: target.sessionId, dir: target.dir };
    const shell = this.#shells.shell(target.tabId);
    if (!shell?.live || !shell.sessionId) return null;
    const host = shell.hostLabel ? { hostLabel: shell.hostLabel } : {};
    if (!shell.sftp) {
      toasts.show({ code: 'SFTP_006', message: t('drop.noSftp'), ...host });
      return null;
    }
    if (!shell.cwd) {
      toasts.show({ code: 'SFTP_000', message: t('drop.noCwd'), ...host });
      return null;
    }
    return { kind: 'terminal', sessionId: shell.sessionId, dir: shell.cwd };
  }

  async #flow<E extends UploadEntry>(target: DropTarget, plan: (dest: Destination) => Promise<PlanOf<E>>, runner: Runner<E>): Promise<void> {
    if (this.#busy) return;
    const dest = this.#destination(target);
    if (!dest) return;
    this.#busy = true;
    this.#stopped = false;
    try {
      const planned = await plan(dest);
      if (this.#stopped) return;
      if (planned.files.length === 0) {
        if (planned.skipped.length > 0) toasts.show({ code: 'SFTP_005', message: t('upload.nothingToSend') });
        return;
      }
      if (!(await this.#confirm(dropConfirmation(dest, planned)))) return;
      let state = startConflicts(planned.files);
      while (!conflictsDone(state)) state = answerConflict(state, await this.#ask(state));
      const files = filesToUpload(planned.files, state);
      if (files.length === 0 || this.#stopped || state.cancelled) return;
      await this.#run(dest, planned.dirs, files, runner);
    } catch (e) {
      reportError(e);
    } finally {
      this.confirmation = null;
      this.question = null;
      this.progress = null;
      this.#busy = false;
    }
  }

  #confirm(confirmation: DropConfirmation): Promise<boolean> {
    if (this.#stopped) return Promise.resolve(false);
    return new Promise((resolve) => {
      this.confirmation = confirmation;
      this.#answerConfirm = (ok) => {
        this.#answerConfirm = null;
        this.confirmation = null;
        resolve(ok);
      };
    });
  }

  #ask<E extends UploadEntry>(state: ConflictState<E>): Promise<ConflictAnswer> {
    const [entry] = state.pending;
    if (!entry || this.#stopped) return Promise.resolve('cancel');
    return new Promise((resolve) => {
      this.question = { entry, remaining: state.pending.length - 1 };
      this.#answerQuestion = (answer) => {
        this.#answerQuestion = null;
        this.question = null;
        resolve(answer);
      };
    });
  }

  async #run<E extends UploadEntry>(dest: Destination, dirs: string[], files: E[], runner: Runner<E>): Promise<void> {
    this.progress = initialProgress(files);
    this.#running = runner as Runner<never>;
    try {
      const result = await runner.run(dest.sessionId, dirs, files);
      const failed = result.failed ?? [];
      const first = failed[0];
      if (first) {
        const summary = t('upload.someFailed', { ok: result.uploaded, bad: failed.length });
        toasts.show({ code: 'SFTP_005', message: first.message ? `${summary} — ${first.message}` : summary });
      }
    } catch (e) {
      reportError(e);
    } finally {
      this.#running = null;
      this.progress = null;
    }
  }

  /** Plans each local path in turn; a path that cannot be planned is reported by its name. */
  async #planPaths(dest: Destination, paths: readonly string[]): Promise<PlanOf> {
    const plans: PlanOf[] = [];
    for (const path of paths) {
      if (this.#stopped) break;
      try {
        plans.push(planOf(await this.#api.SFTPPlanUpload(dest.sessionId, dest.dir, path)));
      } catch (e) {
        reportError(e, baseName(path));
      }
    }
    return mergePlans(plans);
  }

  async #planTree(dest: Destination, read: () => Promise<DroppedTree>): Promise<PlanOf<BrowserEntry>> {
    const tree = await read();
    const session = dest.sessionId;
    return planBrowserUpload(tree, dest.dir, {
      list: (dir) => this.#api.SFTPList(session, dir),
      stat: (path) => this.#api.SFTPStat(session, path),
    });
  }

  /** The backend sends local files itself and reports progress as events. */
  #backendRunner(): Runner<UploadEntry> {
    const api = this.#api;
    return {
      viaEvents: true,
      run: (sessionId, dirs, files) =>
        api.SFTPRunUpload(
          sessionId,
          dirs,
          files.map(({ localPath, remotePath, size, exists }) => ({ localPath, remotePath, size, exists })),
        ),
      cancel: () => void api.SFTPCancelUpload().catch((e: unknown) => reportError(e)),
    };
  }

  /** The page sends the files' bytes itself. */
  #pageRunner(): Runner<BrowserEntry> {
    const upload = new PieceUpload(this.#api, {
      now: this.#now,
      onProgress: (p) => {
        if (this.progress) this.progress = p;
      },
    });
    return { viaEvents: false, run: (sessionId, dirs, files) => upload.run(sessionId, dirs, files), cancel: () => upload.cancel() };
  }
}

let active: FileDropFlow | null = null;

/** Makes a flow the window's (the one the page's file picker uses); the returned function undoes it. */
export function setFileDropFlow(flow: FileDropFlow): () => void {
  active = flow;
  return () => {
    if (active === flow) active = null;
  };
}

export function fileDropFlow(): FileDropFlow | null {
  return active;
}

// What the remote program reports through operating-system commands: the
// window title, its working directory (OSC 7), notifications (OSC 9 and
// OSC 777) and progress (OSC 9;4, read by the progress addon). Payloads are
// read by oscPayloads.ts; one that does not parse is consumed and ignored.
// An accepted directory also counts towards the shell's integration level.

import type { IDisposable, Terminal } from '@xterm/xterm';
import { ProgressAddon, type IProgressState } from '@xterm/addon-progress';
import { cleanTitle, parseOsc777Notify, parseOsc7Cwd, parseOsc9Notification } from './oscPayloads';
import type { IntegrationTracker } from './shellIntegrationLevel';
import { disposeAll, type TerminalFeature } from './terminalFeature';

export interface OscReports {
  /** The cleaned window title; null clears it. */
  title?(title: string | null): void;
  cwd?(path: string): void;
  notify?(body: string, title: string | null): void;
  progress?(state: IProgressState): void;
}

export class OscHooks implements TerminalFeature {
  readonly #reports: OscReports;
  readonly #integration: IntegrationTracker;
  readonly #disposables: IDisposable[] = [];
  #cwd: string | null = null;

  constructor(reports: OscReports, integration: IntegrationTracker) {
    this.#reports = reports;
    this.#integration = integration;
  }

  /** The last directory an OSC 7 reported. */
  get cwd(): string | null {
    return this.#cwd;
  }

  attach(term: Terminal): void {
    // Loaded first, so the OSC 9 hook below runs before it and passes progress on.
    const progress = new ProgressAddon();
    term.loadAddon(progress);
    this.#disposables.push(
      progress,
      progress.onChange((state) => this.#reports.progress?.(state)),
      term.parser.registerOscHandler(7, (data) => {
        const cwd = parseOsc7Cwd(data);
        if (cwd === null) {
          console.debug('terminal: ignored OSC 7', data);
          return true;
        }
        this.#cwd = cwd;
        this.#reports.cwd?.(cwd);
        this.#integration.sawOsc7();
        return true;
      }),
      term.parser.registerOscHandler(9, (data) => {
        const parsed = parseOsc9Notification(data);
        if (parsed?.kind === 'progress') return false;
        if (parsed) this.#reports.notify?.(parsed.body, null);
        return true;
      }),
      term.parser.registerOscHandler(777, (data) => {
        const parsed = parseOsc777Notify(data);
        if (parsed) this.#reports.notify?.(parsed.body, parsed.title);
        return true;
      }),
      term.onTitleChange((title) => this.#reports.title?.(cleanTitle(title))),
    );
  }

  dispose(): void {
    disposeAll(this.#disposables);
  }
}

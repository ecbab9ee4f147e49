// Command zones: the OSC 133 marks an integrated shell writes around every
// prompt and command ("A" prompt start, "B" input start, "C" output start,
// "D;code" command finished) turned into a list of zones, one per command.
// Each zone hangs on buffer-line markers, so it follows its text as the
// buffer scrolls, reflows or trims its scrollback; a zone whose prompt row
// leaves the buffer leaves the list with it.
//
// Rows are read by their absolute buffer line, whatever part of the buffer
// the view shows at the time.

import type { IBuffer, IDecoration, IDisposable, IMarker, Terminal } from '@xterm/xterm';
import { OSC133_COLORS } from './terminalDefaults';
import type { TerminalFeature } from './terminalFeature';

export type ZoneState = 'running' | 'ok' | 'err';

/** One prompt-to-completion cycle. */
export interface ShellZone {
  /** Sequential from 1 per terminal. */
  readonly id: number;
  /** On the prompt row, or on the output row when no prompt start was seen. */
  readonly marker: IMarker;
  readonly state: ZoneState;
  /** Absent while running, or when the finish mark carried none. */
  readonly exitCode?: number;
  /** The typed command, as read from the screen. */
  readonly command: string;
  /** The directory the shell last reported when the zone opened. */
  readonly cwd: string | null;
  /** The absolute buffer line where output began; -1 once it left the buffer. */
  readonly outputLine: number;
}

export interface OscShellMarkersOptions {
  /** The last working directory the shell reported (OSC 7). */
  cwd: () => string | null;
  /** Runs after every change of the zone list or of a zone. */
  onChange?: () => void;
  /** Whether the emulator itself marks each zone (a left bar and an overview-ruler mark). */
  inlineDecorations?: boolean;
  /** Colours of the inline marks by state. */
  colors?: () => Readonly<Record<ZoneState, string>>;
}

export interface OscShellMarkers extends IDisposable {
  /** The live list, oldest first. */
  zones(): readonly ShellZone[];
}

/** The kinds of OSC 133 mark this tracker reads. */
const PROMPT_START = 'A';
const INPUT_START = 'B';
const OUTPUT_START = 'C';
const COMMAND_DONE = 'D';

/** A prompt ends at the last "$", "#", "%" or ">" followed by whitespace. */
const PROMPT_END = /[$#%>](?=\s)/g;

/**
 * The command on a row that still holds its prompt: everything after the
 * last prompt character that is followed by whitespace, trimmed; the whole
 * row, trimmed, when there is none.
 */
export function stripPromptPrefix(row: string): string {
  let cut = 0;
  for (const m of row.matchAll(PROMPT_END)) cut = m.index + 1;
  return row.slice(cut).trim();
}

/** An exit status: a plain decimal integer, else undefined. */
export function parseExitCode(text: string | undefined): number | undefined {
  const s = text?.trim() ?? '';
  return /^[+-]?\d+$/.test(s) ? Number.parseInt(s, 10) : undefined;
}

/**
 * The text of a logical line: the row at `line` from `column` on, followed by
 * the rows that continue it by wrapping, up to (not including) `limit`.
 * Trailing whitespace is removed where the line ends; a row that is not in
 * the buffer reads as empty.
 */
export function logicalLineText(buffer: IBuffer, line: number, limit: number, column = 0): string {
  let text = '';
  for (let n = line, from = column; ; n++, from = 0) {
    const row = buffer.getLine(n);
    if (!row) return text.trimEnd();
    const continues = n + 1 < limit && buffer.getLine(n + 1)?.isWrapped === true;
    text += row.translateToString(!continues, from);
    if (!continues) return text.trimEnd();
  }
}

/** The first row of the logical line that holds `line`. */
function logicalLineStart(buffer: IBuffer, line: number): number {
  let n = line;
  while (n > 0 && buffer.getLine(n)?.isWrapped) n--;
  return n;
}

class TrackedZone implements ShellZone {
  state: ZoneState = 'running';
  exitCode?: number;
  decoration?: IDecoration;
  readonly #subscription: IDisposable;

  constructor(
    readonly id: number,
    readonly marker: IMarker,
    /** Where output began; the same marker as `marker` when no prompt start was seen. */
    readonly outputMarker: IMarker,
    readonly command: string,
    readonly cwd: string | null,
    onGone: (zone: TrackedZone) => void,
  ) {
    this.#subscription = marker.onDispose(() => onGone(this));
  }

  get outputLine(): number {
    return this.outputMarker.line;
  }

  dispose(): void {
    this.#subscription.dispose();
    this.decoration?.dispose();
    this.decoration = undefined;
    this.outputMarker.dispose();
    this.marker.dispose();
  }
}

/**
 * Tracks the command zones of one terminal. Every OSC 133 sequence is
 * consumed, including kinds it does not know.
 */
export function attachOscShellMarkers(term: Terminal, options: OscShellMarkersOptions): OscShellMarkers {
  const zones: TrackedZone[] = [];
  const colors = options.colors ?? (() => OSC133_COLORS);
  let nextId = 1;
  let disposed = false;
  /** The row of the last prompt start, until a command starts. */
  let prompt: IMarker | null = null;
  /** Where typing began after that prompt. */
  let input: { marker: IMarker; column: number } | null = null;
  let open: TrackedZone | null = null;

  const changed = () => {
    if (!disposed) options.onChange?.();
  };

  const cursorMarker = (): IMarker | undefined => {
    const marker = term.registerMarker(0) as IMarker | undefined;
    return marker && !marker.isDisposed ? marker : undefined;
  };

  const live = (marker: IMarker | null | undefined): IMarker | null => (marker && !marker.isDisposed ? marker : null);

  const clearPending = (disposePrompt: boolean) => {
    if (disposePrompt) prompt?.dispose();
    prompt = null;
    input?.marker.dispose();
    input = null;
  };

  const decorate = (zone: TrackedZone) => {
    if (!options.inlineDecorations) return;
    const ruler = { color: colors()[zone.state], position: 'left' as const };
    if (zone.decoration) {
      zone.decoration.options.overviewRulerOptions = ruler;
      return;
    }
    zone.decoration = term.registerDecoration({ marker: zone.marker, overviewRulerOptions: ruler });
    zone.decoration?.onRender((el) => {
      el.style.borderLeft = `2px solid ${colors()[zone.state]}`;
      el.style.pointerEvents = 'none';
    });
  };

  // A zone whose prompt row was trimmed from the scrollback (or cleared) is gone.
  const forget = (zone: TrackedZone) => {
    if (disposed) return;
    const at = zones.indexOf(zone);
    if (at >= 0) zones.splice(at, 1);
    if (open === zone) open = null;
    zone.dispose();
    changed();
  };

  /** The command typed at the pending prompt, read before output starts at `outputLine`. */
  const commandText = (outputLine: number): string => {
    const buffer = term.buffer.active;
    const promptRow = live(prompt);
    const inputAt = input && live(input.marker) ? input : null;
    // The input row, not the prompt row: a prompt may take more than one row.
    if (promptRow && inputAt) return logicalLineText(buffer, inputAt.marker.line, outputLine, inputAt.column).trim();
    const row = promptRow ? promptRow.line : outputLine > 0 ? logicalLineStart(buffer, outputLine - 1) : -1;
    return row < 0 ? '' : stripPromptPrefix(logicalLineText(buffer, row, outputLine));
  };

  const onPromptStart = () => {
    clearPending(true);
    prompt = cursorMarker() ?? null;
  };

  const onInputStart = () => {
    input?.marker.dispose();
    const marker = cursorMarker();
    input = marker ? { marker, column: term.buffer.active.cursorX } : null;
  };

  const onOutputStart = () => {
    let change = false;
    if (open) {
      open.state = 'ok';
      decorate(open);
      open = null;
      change = true;
    }
    const output = cursorMarker();
    if (output) {
      const command = commandText(output.line);
      // The output marker is kept: a line number noted now would go stale as
      // soon as the scrollback is full and every new line shifts the buffer.
      const zone = new TrackedZone(nextId++, live(prompt) ?? output, output, command, options.cwd(), forget);
      clearPending(false);
      zones.push(zone);
      open = zone;
      decorate(zone);
      change = true;
    }
    if (change) changed();
  };

  const onCommandDone = (status: string | undefined) => {
    if (!open) return;
    const code = parseExitCode(status);
    open.state = code === 0 ? 'ok' : 'err';
    if (code !== undefined) open.exitCode = code;
    decorate(open);
    open = null;
    changed();
  };

  const handler = term.parser.registerOscHandler(133, (data) => {
    const [kind, status] = data.split(';');
    switch (kind) {
      case PROMPT_START:
        onPromptStart();
        break;
      case INPUT_START:
        onInputStart();
        break;
      case OUTPUT_START:
        onOutputStart();
        break;
      case COMMAND_DONE:
        onCommandDone(status);
        break;
    }
    return true;
  });

  return {
    zones: () => zones,
    dispose() {
      if (disposed) return;
      disposed = true;
      handler.dispose();
      for (const zone of zones.splice(0)) zone.dispose();
      clearPending(true);
      open = null;
    },
  };
}

/**
 * The zone tracker as a feature of the terminal view. Listeners hear of every
 * zone change; the gutter lays itself out from them.
 */
export class CommandZones implements TerminalFeature {
  readonly #cwd: () => string | null;
  readonly #listeners = new Set<() => void>();
  #tracker: OscShellMarkers | null = null;

  constructor(cwd: () => string | null) {
    this.#cwd = cwd;
  }

  attach(term: Terminal): void {
    this.#tracker = attachOscShellMarkers(term, {
      cwd: this.#cwd,
      onChange: () => {
        for (const listener of [...this.#listeners]) listener();
      },
    });
  }

  /** The zones in the buffer, oldest first; none before attach or after dispose. */
  zones(): readonly ShellZone[] {
    return this.#tracker?.zones() ?? [];
  }

  onChange(listener: () => void): IDisposable {
    this.#listeners.add(listener);
    return { dispose: () => this.#listeners.delete(listener) };
  }

  dispose(): void {
    const tracker = this.#tracker;
    this.#tracker = null;
    tracker?.dispose();
    this.#listeners.clear();
  }
}

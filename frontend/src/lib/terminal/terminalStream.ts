// One remote byte stream shown in a terminal: each chunk has the page's own
// sequences taken out (sequences.ts), goes into the terminal, and is
// credited back to the stream's source once consumed. Whoever owns the
// stream (an SSH shell, a container's shell) looks after what the chunks
// mean; this only moves them.
//
// Credit: the source stops sending while too much of what it sent is
// unacknowledged, so every byte received is acknowledged exactly once, and
// nothing on the way waits for a timer (timers are throttled or stopped in a
// hidden page, and a build in a background tab must keep running):
//   - bytes the filter took out (markers, answered queries): at once;
//   - bytes the filter holds back (a marker's possible start at a chunk's
//     end): with whatever becomes of them in a later chunk;
//   - bytes written into the terminal: from the emulator's write callback,
//     once parsed. The terminal handle hands the chunks that queued up
//     meanwhile to the emulator as one write and calls this stream's one
//     acknowledgement function once for them, so a busy stream costs one
//     acknowledgement per write of the emulator and a quiet one one per chunk;
//   - bytes with no terminal to take them, or held by a terminal that went
//     away: at once (the handle and the registry see to the latter).

import { StreamFilter } from './sequences';
import type { WriteAck } from './terminalHandle';
import type { WrapperMarker } from './wrapperMarkers';

/** Acknowledges consumed bytes of a stream to its source (the bridge's `ack`). */
export type CreditSink = (streamId: string, bytes: number) => void;

/** Where a stream's output is shown: a terminal handle fits. */
export interface StreamTerminal {
  write(data: Uint8Array, ack: WriteAck): void;
}

export interface TerminalStreamOptions<T extends StreamTerminal = StreamTerminal> {
  /** The terminal showing the stream now, or null when none does. */
  terminal: () => T | null;
  credit: CreditSink;
  /** Sends replies to the program on the other end (only while a terminal shows the stream). */
  reply?: (streamId: string, bytes: Uint8Array) => void;
  /** The wrapper's markers of each chunk, before the chunk is written. */
  markers?: (markers: WrapperMarker[]) => void;
  /** The session is being made on purpose: the wrapper's "session is gone" notice is cut with its marker. */
  quietFresh?: () => boolean;
}

export class TerminalStream<T extends StreamTerminal = StreamTerminal> {
  readonly id: string;
  readonly #options: TerminalStreamOptions<T>;
  readonly #credit: WriteAck;
  readonly #filter = new StreamFilter();

  constructor(id: string, options: TerminalStreamOptions<T>) {
    this.id = id;
    this.#options = options;
    // One function for every chunk, so the handle can merge their credit.
    this.#credit = (bytes) => {
      if (bytes > 0) options.credit(id, bytes);
    };
  }

  /** Takes the stream's next chunk; returns the terminal it went to, or null when none showed it. */
  push(chunk: Uint8Array): T | null {
    const heldBefore = this.#filter.heldLength;
    const filtered = this.#filter.push(chunk, { quietFresh: this.#options.quietFresh?.() ?? false });
    // The bytes this chunk settles: its own and those held back before,
    // less what is held back now.
    const settled = chunk.length + heldBefore - this.#filter.heldLength;
    if (filtered.markers.length > 0) this.#options.markers?.(filtered.markers);
    const terminal = this.#options.terminal();
    if (!terminal) {
      this.#credit(settled);
      return null;
    }
    if (filtered.reply) this.#options.reply?.(this.id, filtered.reply);
    this.#credit(settled - filtered.bytes.length);
    if (filtered.bytes.length > 0) terminal.write(filtered.bytes, this.#credit);
    return terminal;
  }
}

// The control sequences the page takes out of a terminal's output and acts
// on itself instead of leaving them to the emulator. Each source of output
// has one entry point here, applied to all of it:
//
//   a stream's bytes (the remote program's output), every chunk
//     - the tmux wrapper's markers (APC "ESC _korvane;… ESC \") are cut out
//       and returned to the stream's owner (wrapperMarkers.ts), also when a
//       marker is split across chunks: the filter is one per stream;
//     - DEC private-mode queries the emulator leaves unanswered (DECRQM) are
//       cut out and answered "not recognised" (decrqm.ts), so programs
//       waiting for a reply do not hang;
//   text the page writes into a terminal itself (its notices)
//     - reverse video switches (DECSCNM) are cut out and returned; the view
//       inverts its colours instead (decscnm.ts). A remote program's DECSCNM
//       is left to the emulator.
//
// Apart from the markers, each chunk is looked at alone, as bytes: a query
// split across two chunks passes through untouched, and a multi-byte
// character split across two chunks reaches the emulator whole. Sequences the emulator parses and
// reports back (OSC titles, notifications, the working directory, kitty
// keyboard modes) are parser hooks of the emulator itself, registered by
// the terminal's features (oscHooks.ts, kittyKeyboard.ts).

import { splitDecrqm } from './decrqm';
import { splitDecscnm, type DecscnmSplit } from './decscnm';
import { MarkerScanner, type ScanOptions, type WrapperMarker } from './wrapperMarkers';

export interface FilteredChunk {
  /** What goes on to the emulator (the chunk itself when nothing was taken out). */
  bytes: Uint8Array;
  /** Replies to send back to the program, joined, or null when none is due. */
  reply: Uint8Array | null;
  /** The wrapper's markers found, in stream order. */
  markers: WrapperMarker[];
}

/** Takes the page's sequences out of one stream's chunks, in order. */
export class StreamFilter {
  readonly #markers = new MarkerScanner();

  /** Bytes of earlier chunks held back (a possible marker's start). */
  get heldLength(): number {
    return this.#markers.heldLength;
  }

  push(chunk: Uint8Array, options: ScanOptions = {}): FilteredChunk {
    const scan = this.#markers.push(chunk, options);
    const { data, reply } = splitDecrqm(scan.bytes);
    return { bytes: data, reply, markers: scan.markers };
  }
}

/** Takes the page's sequences out of text it writes into a terminal itself. */
export function filterOwnText(text: string): DecscnmSplit {
  return splitDecscnm(text);
}

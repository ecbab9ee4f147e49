// Output for a terminal in a hidden page (a background tab, a minimised
// window) must keep flowing: the remote program blocks once its stream's
// credit runs out, and credit comes back only as the emulator parses.
//
// xterm.js parses from timers. Terminal.write queues the data and, when its
// queue was empty, schedules the parser with setTimeout(0); the parser works
// for up to 12 ms and schedules the rest with another setTimeout (WriteBuffer
// in @xterm/xterm/src/common/input/WriteBuffer.ts). Chromium runs a hidden
// page's timers at most once a second (a chain of setTimeout(0) in a
// background tab ran 3 times in 3 s, open WebSocket or not), and chained
// timers at most once a minute after five minutes hidden: a hidden terminal
// would take in one write per wake-up, at most 1 MiB a second and later a
// minute, and a busy build would stall on the remote side. Message tasks
// (WebSocket frames, MessageChannel) are not throttled.
//
// The one case where xterm parses a write at once, in the caller's task, is
// the first write after user input (WriteBuffer.handleUserInput, there to
// keep typing latency low). While the page is hidden the terminal handle
// raises that flag before each of its writes, so every write is parsed in
// the task that delivered the output (the socket's message), its callback
// runs before write() returns, and the credit goes back at once. Rendering
// waits for the page to be shown again, as it would anyway.
//
// xterm has no public way to do this. Terminal.input('', true) raises the
// flag too, but also clears the selection, scrolls the viewport to the
// bottom and fires onData: visible harm to a user who comes back. So this
// reaches a private member, `_core._writeBuffer.handleUserInput`, here and
// nowhere else, and looks for it first: on an xterm without it, writes are
// left to xterm's timers as when visible (the tests run it against the
// xterm we ship, so an upgrade that drops it fails them). A write the
// handle gave xterm while the page was still visible finishes on xterm's
// timer, once, within about a second.

/** Whether the page is hidden now (its timers are throttled). */
export function pageHidden(): boolean {
  return typeof document !== 'undefined' && document.visibilityState === 'hidden';
}

interface XtermWriteBuffer {
  handleUserInput(): void;
}

function writeBufferOf(term: unknown): XtermWriteBuffer | null {
  const core = (term as { _core?: { _writeBuffer?: unknown } } | null)?._core;
  const buffer = core?._writeBuffer as Partial<XtermWriteBuffer> | undefined;
  return typeof buffer?.handleUserInput === 'function' ? (buffer as XtermWriteBuffer) : null;
}

/**
 * Makes the emulator parse its next write at once, when its queue is empty,
 * instead of from a timer. False when this emulator offers no way to.
 */
export function parseNextWriteAtOnce(term: unknown): boolean {
  const buffer = writeBufferOf(term);
  if (!buffer) return false;
  buffer.handleUserInput();
  return true;
}

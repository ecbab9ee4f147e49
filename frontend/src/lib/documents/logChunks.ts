// The lines a log follower shows: chunks of text read from the end of a
// file are cut into lines, a line is shown only once its line feed arrived,
// and only the newest lines are kept. Pure.

import { ansiToHtml } from '../docker/ansiHtml';

/** Bytes asked for per read. */
export const LOG_WINDOW_BYTES = 262_144;
/** Pause between the end of one read and the start of the next. */
export const LOG_POLL_MS = 2000;
/** Lines kept on screen. */
export const LOG_MAX_LINES = 2000;

export interface LogLine {
  /** Increasing number of the line since the follower started (a stable key). */
  n: number;
  /** The line as HTML: colours as spans, everything else escaped. */
  html: string;
}

/** The newest complete lines of a followed file, and the part of a line still waiting for its line feed. */
export class LogLines {
  lines: LogLine[] = [];
  held = '';
  private next = 0;

  constructor(private readonly max: number = LOG_MAX_LINES) {}

  /** Adds text read from the file; returns whether any line was completed. */
  add(text: string): boolean {
    if (text === '') return false;
    const parts = (this.held + text).split('\n');
    this.held = parts.pop() ?? '';
    if (parts.length === 0) return false;
    // Only the newest `max` can stay: convert no more than those.
    this.next += Math.max(0, parts.length - this.max);
    const fresh = parts.slice(-this.max).map((line) => ({ n: this.next++, html: lineHtml(line) }));
    this.lines = this.lines.length + fresh.length <= this.max ? [...this.lines, ...fresh] : [...this.lines, ...fresh].slice(-this.max);
    return true;
  }

  clear(): void {
    this.lines = [];
    this.held = '';
  }
}

/** One line as HTML: a carriage return at its end dropped, colours converted, controls removed. */
export function lineHtml(line: string): string {
  return ansiToHtml(line.endsWith('\r') ? line.slice(0, -1) : line);
}

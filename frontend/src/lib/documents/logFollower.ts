// Following a remote log from its end: one read at a time of a fixed window
// from where the last one stopped, the next one 2 s after it ended (at once
// while the file is more than a window ahead), rotation noticed by the
// backend and shown, the newest lines kept.

import type { TailChunk } from '../bridge/models';
import { LOG_MAX_LINES, LOG_POLL_MS, LOG_WINDOW_BYTES, LogLines, type LogLine } from './logChunks';

export interface FollowerTimers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: FollowerTimers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface LogView {
  lines: LogLine[];
  following: boolean;
  rotated: boolean;
  /** Bytes the file holds beyond what was read. */
  behind: number;
  error: string;
  /** A first read has come back. */
  loaded: boolean;
}

export interface LogFollowerOptions {
  read: (offset: number, maxBytes: number) => Promise<TailChunk>;
  onChange: (view: LogView) => void;
  errorText?: (error: unknown) => string;
  timers?: FollowerTimers;
  maxLines?: number;
}

export class LogFollower {
  private readonly lines: LogLines;
  private offset = -1;
  private size = 0;
  private rotated = false;
  private error = '';
  private loaded = false;
  private following = true;
  private running = false;
  private active = false;
  private timer: unknown = null;
  /** Bumped by every start, so that a read of an earlier run lands nowhere. */
  private run = 0;
  private readonly timers: FollowerTimers;

  constructor(private readonly options: LogFollowerOptions) {
    this.timers = options.timers ?? realTimers;
    this.lines = new LogLines(options.maxLines ?? LOG_MAX_LINES);
  }

  /** Starts over from the end of the file: cleared, following, one read now. */
  start(): void {
    this.stopTimer();
    this.run++;
    this.running = false;
    this.active = true;
    this.lines.clear();
    this.offset = -1;
    this.size = 0;
    this.rotated = false;
    this.error = '';
    this.loaded = false;
    this.following = true;
    this.emit();
    void this.read();
  }

  /** Stops the loop (hidden or gone); a read under way is dropped. */
  stop(): void {
    this.active = false;
    this.run++;
    this.running = false;
    this.stopTimer();
  }

  /** Pauses or resumes following; resuming reads at once. */
  setFollowing(on: boolean): void {
    if (on === this.following) return;
    this.following = on;
    if (!on) this.stopTimer();
    this.emit();
    if (on && this.active) void this.read();
  }

  view(): LogView {
    return {
      lines: this.lines.lines,
      following: this.following,
      rotated: this.rotated,
      behind: Math.max(0, this.size - Math.max(0, this.offset)),
      error: this.error,
      loaded: this.loaded,
    };
  }

  private emit(): void {
    this.options.onChange(this.view());
  }

  private stopTimer(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }

  private schedule(ms: number): void {
    this.stopTimer();
    if (!this.active || !this.following) return;
    this.timer = this.timers.set(() => {
      this.timer = null;
      void this.read();
    }, ms);
  }

  private async read(): Promise<void> {
    if (this.running || !this.active) return;
    this.stopTimer();
    this.running = true;
    const mine = this.run;
    let catchUp = false;
    try {
      const chunk = await this.options.read(this.offset, LOG_WINDOW_BYTES);
      if (mine !== this.run) return;
      this.error = '';
      this.size = chunk.size;
      if (chunk.rotated) {
        this.lines.clear();
        this.rotated = true;
      }
      const before = this.offset;
      this.offset = chunk.offset;
      this.lines.add(chunk.content ?? '');
      this.loaded = true;
      // A window came back full and the file holds more: read on without the pause.
      catchUp = chunk.offset < chunk.size && chunk.offset > Math.max(0, before);
    } catch (e) {
      if (mine !== this.run) return;
      this.error = this.options.errorText ? this.options.errorText(e) : String(e);
      this.loaded = true;
    } finally {
      if (mine === this.run) {
        this.running = false;
        this.emit();
        this.schedule(catchUp ? 0 : LOG_POLL_MS);
      }
    }
  }
}

// Where the command-zone chevrons go in the gutter beside the grid, what the
// zone menu copies, and where the menu opens. Positions come from the
// measured first row of the grid, never from per-row queries, and a zone's
// output is read from the buffer only when a copy asks for it.

import type { Terminal } from '@xterm/xterm';
import type { ShellZone, ZoneState } from './oscShellMarkers';

/** The part of the buffer on screen and how its rows sit beside the gutter. */
export interface GutterViewport {
  /** The buffer line at the top of the view. */
  topLine: number;
  rows: number;
  /** Row 0's top edge in pixels below the gutter's top edge. */
  rowOffset: number;
  cellHeight: number;
}

/** One placed chevron, in pixels relative to the gutter. */
export interface GutterMarker {
  id: number;
  state: ZoneState;
  top: number;
  height: number;
  zone: ShellZone;
}

/** What a click on a chevron hands to the zone menu. */
export interface MarkerClickEvent {
  zone: ShellZone;
  /** The chevron's rectangle on screen. */
  rect: { left: number; top: number; right: number; bottom: number };
  /** Reads the zone's output from the live buffer. */
  readOutput: () => string;
}

/** One chevron per zone on screen; zones scrolled out of view are dropped, not pinned to an edge. */
export function layoutGutterMarkers(zones: readonly ShellZone[], viewport: GutterViewport): GutterMarker[] {
  const { topLine, rows, rowOffset, cellHeight } = viewport;
  if (!(cellHeight > 0)) return [];
  const placed: GutterMarker[] = [];
  for (const zone of zones) {
    if (zone.marker.isDisposed) continue;
    const row = zone.marker.line - topLine;
    if (row < 0 || row >= rows) continue;
    placed.push({ id: zone.id, state: zone.state, top: Math.round(rowOffset + row * cellHeight), height: Math.round(cellHeight), zone });
  }
  return placed;
}

/**
 * The output of `zone`: from its output line (its marker line when that is
 * gone) up to the next zone's marker line, or to the end of the buffer for
 * the last zone. Each row loses its trailing whitespace; rows join with line
 * feeds, except that a row continued by wrapping joins the next directly.
 * Blank rows at the end (the unused screen below the last output) are left out.
 */
export function zoneOutput(term: Pick<Terminal, 'buffer'>, zones: readonly ShellZone[], zone: ShellZone): string {
  const buffer = term.buffer.active;
  const start = zone.outputLine >= 0 ? zone.outputLine : zone.marker.line;
  if (start < 0) return '';
  // A command without output leaves the next prompt on its own output row.
  const next = zones.find((z) => z.id > zone.id && !z.marker.isDisposed);
  const end = Math.min(next ? next.marker.line : buffer.length, buffer.length);
  const lines: string[] = [];
  let current = '';
  for (let n = start; n < end; n++) {
    const continues = n + 1 < end && buffer.getLine(n + 1)?.isWrapped === true;
    current += buffer.getLine(n)?.translateToString(!continues) ?? '';
    if (continues) continue;
    lines.push(current.trimEnd());
    current = '';
  }
  while (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  return lines.join('\n');
}

/**
 * What "Copy command and output" copies: "$ " and the command, a line break,
 * the output without trailing line breaks, and a final line break. An empty
 * part is left out; both empty copy nothing.
 */
export function commandAndOutputText(command: string, output: string): string {
  const cmd = command.trim();
  const out = output.replace(/[\r\n]+$/, '');
  const parts = [cmd === '' ? null : `$ ${cmd}`, out === '' ? null : out].filter((p) => p !== null);
  return parts.length === 0 ? '' : `${parts.join('\n')}\n`;
}

export const ZONE_MENU_WIDTH = 220;
/** The height the menu is taken to have when it is kept inside the window. */
export const ZONE_MENU_HEIGHT = 230;
/** The menu's gap to the chevron and its least distance to the window's edges. */
export const ZONE_MENU_MARGIN = 6;

/**
 * The menu's top-left corner: right of the chevron, moved left or up to stay
 * inside the window, never above or left of the margin.
 */
export function zoneMenuPosition(anchor: { right: number; top: number }, view: { width: number; height: number }): { x: number; y: number } {
  const x = Math.min(anchor.right + ZONE_MENU_MARGIN, view.width - ZONE_MENU_WIDTH - ZONE_MENU_MARGIN);
  const y = Math.min(anchor.top, view.height - ZONE_MENU_HEIGHT - ZONE_MENU_MARGIN);
  return { x: Math.max(ZONE_MENU_MARGIN, x), y: Math.max(ZONE_MENU_MARGIN, y) };
}

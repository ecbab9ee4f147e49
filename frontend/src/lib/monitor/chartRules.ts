// The geometry and colour rules of the monitor's gauges, sparklines and bars.
// Plain functions; the components only draw what these return.

export type Level = 'normal' | 'warning' | 'critical';

export const DEFAULT_WARNING = 70;
export const DEFAULT_CRITICAL = 90;
/** Disks warn earlier than CPU and memory. */
export const DISK_WARNING = 75;
export const DISK_CRITICAL = 90;

/** Gauges and sparklines: critical at or above the critical mark, warning at or above the warning mark. */
export function levelAtOrAbove(value: number, warning = DEFAULT_WARNING, critical = DEFAULT_CRITICAL): Level {
  if (value >= critical) return 'critical';
  if (value >= warning) return 'warning';
  return 'normal';
}

/** Disk bars: critical above 90, warning above 75. */
export function barLevel(usedPct: number): Level {
  if (usedPct > DISK_CRITICAL) return 'critical';
  if (usedPct > DISK_WARNING) return 'warning';
  return 'normal';
}

/** The bar's width in percent: the used share, within 0 and 100. */
export function barWidth(usedPct: number): number {
  return clamp(usedPct, 0, 100);
}

export function clamp(value: number, low: number, high: number): number {
  if (!Number.isFinite(value)) return low;
  return Math.min(high, Math.max(low, value));
}

export const DONUT_RADIUS = 36;
export const DONUT_STROKE = 13;
export const DONUT_CIRCUMFERENCE = 2 * Math.PI * DONUT_RADIUS;

/** The ring's dash offset for a value: 0 draws the full ring, the circumference draws none. */
export function donutOffset(value: number): number {
  return DONUT_CIRCUMFERENCE * (1 - clamp(value, 0, 100) / 100);
}

export const SPARK_WIDTH = 300;
export const SPARK_HEIGHT = 40;

/**
 * The vertical scale: a given maximum (1 when it is 0), else the largest
 * value of the series and at least 1.
 */
export function sparkScale(series: readonly (readonly number[])[], max?: number): number {
  if (max !== undefined) return max === 0 ? 1 : max;
  let top = 1;
  for (const s of series) for (const v of s) if (Number.isFinite(v) && v > top) top = v;
  return top;
}

/**
 * The polyline's points over the view box: evenly spaced, values clamped to
 * 0 and the scale; a single point spans the whole width.
 */
export function sparkPoints(values: readonly number[], scale: number): Array<[number, number]> {
  if (values.length === 0) return [];
  const y = (v: number) => round(SPARK_HEIGHT - (clamp(v, 0, scale) / scale) * SPARK_HEIGHT);
  if (values.length === 1) {
    const only = y(values[0] ?? 0);
    return [
      [0, only],
      [SPARK_WIDTH, only],
    ];
  }
  const step = SPARK_WIDTH / (values.length - 1);
  return values.map((v, i) => [round(i * step), y(v)]);
}

export function polylinePoints(points: ReadonlyArray<readonly [number, number]>): string {
  return points.map(([x, y]) => `${x},${y}`).join(' ');
}

/** The area under a polyline, closed along the bottom edge. */
export function areaPath(points: ReadonlyArray<readonly [number, number]>): string {
  if (points.length === 0) return '';
  const first = points[0] as readonly [number, number];
  const last = points[points.length - 1] as readonly [number, number];
  const line = points.map(([x, y]) => `L${x},${y}`).join(' ');
  return `M${first[0]},${SPARK_HEIGHT} ${line} L${last[0]},${SPARK_HEIGHT} Z`;
}

const round = (v: number) => Math.round(v * 100) / 100;

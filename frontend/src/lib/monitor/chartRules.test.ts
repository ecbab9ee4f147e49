import { describe, expect, it } from 'vitest';
import {
  DISK_CRITICAL,
  DISK_WARNING,
  DONUT_CIRCUMFERENCE,
  areaPath,
  barLevel,
  barWidth,
  donutOffset,
  levelAtOrAbove,
  sparkPoints,
  sparkScale,
  type Level,
} from './chartRules';

describe('colour levels', () => {
  it.each<[number, number | undefined, number | undefined, Level]>([
    [69.9, undefined, undefined, 'normal'],
    [70, undefined, undefined, 'warning'],
    [90, undefined, undefined, 'critical'],
    [80, DISK_WARNING, DISK_CRITICAL, 'warning'],
    [92, DISK_WARNING, DISK_CRITICAL, 'critical'],
    [74, DISK_WARNING, DISK_CRITICAL, 'normal'],
  ])('a gauge at %d (marks %s/%s) is %s', (value, warning, critical, level) => expect(levelAtOrAbove(value, warning, critical)).toBe(level));

  it.each<[number, Level]>([
    [75, 'normal'],
    [80, 'warning'],
    [90, 'warning'],
    [92, 'critical'],
  ])('a disk bar at %d %% is %s (strictly above the marks)', (pct, level) => expect(barLevel(pct)).toBe(level));

  it.each<[number, number]>([
    [-3, 0],
    [55, 55],
    [130, 100],
  ])('a bar for %d %% is %d %% wide', (pct, width) => expect(barWidth(pct)).toBe(width));
});

describe('gauge ring', () => {
  it.each<[number, number]>([
    [0, DONUT_CIRCUMFERENCE],
    [50, DONUT_CIRCUMFERENCE / 2],
    [100, 0],
    [140, 0],
    [-10, DONUT_CIRCUMFERENCE],
  ])('value %d leaves %d of the ring undrawn', (value, offset) => expect(donutOffset(value)).toBeCloseTo(offset));
});

describe('sparkline', () => {
  it.each<[string, number[][], number | undefined, number]>([
    ['a given maximum', [[5, 300]], 100, 100],
    ['a maximum of 0 becomes 1', [[5]], 0, 1],
    ['the largest value of both series', [[5, 7], [3, 12]], undefined, 12],
    ['at least 1', [[0, 0.2]], undefined, 1],
  ])('the scale takes %s', (_, series, max, scale) => expect(sparkScale(series, max)).toBe(scale));

  it('spaces points evenly and clamps values to the scale', () => {
    expect(sparkPoints([0, 50, 200], 100)).toEqual([
      [0, 40],
      [150, 20],
      [300, 0],
    ]);
  });

  it('a single point spans the whole width', () => {
    expect(sparkPoints([25], 100)).toEqual([
      [0, 30],
      [300, 30],
    ]);
  });

  it('the area closes along the bottom edge', () => {
    expect(areaPath(sparkPoints([0, 100], 100))).toBe('M0,40 L0,40 L300,0 L300,40 Z');
    expect(areaPath([])).toBe('');
  });
});

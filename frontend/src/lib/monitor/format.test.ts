import { describe, expect, it } from 'vitest';
import { diskLabel, formatBytes, formatPercent, formatRate, interfaceLabel, usedOfTotal } from './format';

describe('formatBytes', () => {
  it.each<[number, string]>([
    [0, '0 B'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    [0.5, '0.5 B'],
    [1023, '1023.0 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1536 * 1024 ** 2, '1.5 GB'],
    [1024 ** 4, '1.0 TB'],
    [2048 * 1024 ** 4, '2048.0 TB'],
  ])('%d → %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});

describe('the other figures', () => {
  it('a rate is a size per second', () => expect(formatRate(0.5)).toBe('0.5 B/s'));
  it('a percentage has one decimal', () => expect(formatPercent(42.26)).toBe('42.3%'));
  it('used and total are joined by a slash', () => expect(usedOfTotal(512, 2048)).toBe('512.0 B / 2.0 KB'));
  it.each<[{ mount: string; device: string }, string]>([
    [{ mount: '/', device: '/dev/sda1' }, '/'],
    [{ mount: '', device: '/dev/sda1' }, '/dev/sda1'],
  ])('a disk %j is labelled %s', (disk, label) => expect(diskLabel(disk)).toBe(label));
  it.each<[string, string, string]>([
    ['eth0', 'ethernet', 'eth0 (ethernet)'],
    ['wlan0', 'unknown', 'wlan0'],
    ['lo', '', 'lo'],
  ])('interface %s of type %j is labelled %s', (name, type, label) => expect(interfaceLabel({ interface: name, type })).toBe(label));
});

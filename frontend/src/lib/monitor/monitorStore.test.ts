import { describe, expect, it } from 'vitest';
import { MAX_HISTORY, MonitorStore } from './monitorStore.svelte';
import { reading } from './fixtures/readings';

describe('MonitorStore', () => {
  it('keeps the last reading and a point per reading with the arrival time', () => {
    let now = 1000;
    const store = new MonitorStore(() => now);
    store.add(7, reading(7, { cpuUsagePercent: 10 }));
    now = 2000;
    const second = reading(7, {
      cpuUsagePercent: 20,
      network: [
        { interface: 'eth0', type: 'ethernet', recvBytesS: 100, sentBytesS: 10 },
        { interface: 'wg0', type: 'unknown', recvBytesS: 50, sentBytesS: 5 },
      ],
    });
    store.add(7, second);
    expect(store.last(7)).toBe(second);
    expect(store.get(7).history).toEqual([
      { at: 1000, cpu: 10, mem: 25, rx: 1024, tx: 512 },
      { at: 2000, cpu: 20, mem: 25, rx: 150, tx: 15 },
    ]);
    expect(store.get(8)).toEqual({ last: null, history: [] });
  });

  it('the reading after the limit drops the oldest point', () => {
    let now = 0;
    const store = new MonitorStore(() => now);
    for (let i = 0; i <= MAX_HISTORY; i++) {
      now = i;
      store.add(1, reading(1, { cpuUsagePercent: i }));
    }
    const history = store.get(1).history;
    expect(history).toHaveLength(MAX_HISTORY);
    expect(history[0]?.cpu).toBe(1);
    expect(history[MAX_HISTORY - 1]?.cpu).toBe(MAX_HISTORY);
  });

  it('a reading without interfaces adds network rates of 0', () => {
    const store = new MonitorStore(() => 5);
    store.add(2, reading(2, { network: [] }));
    expect(store.get(2).history).toEqual([{ at: 5, cpu: 12.5, mem: 25, rx: 0, tx: 0 }]);
  });
});

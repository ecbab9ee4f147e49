import { describe, expect, it, vi } from 'vitest';
import { nextSize } from './dashboardLayout';
import { DashboardLayoutStore, LAYOUT_SETTING, LAYOUT_STORAGE_KEY, type LayoutBackends } from './dashboardLayoutStore.svelte';

function backends(local: Map<string, string> | null, settings: Record<string, string>, failRead = false): LayoutBackends {
  return {
    local: local && { getItem: (k) => local.get(k) ?? null, setItem: (k, v) => void local.set(k, v) },
    getSetting: async (k) => {
      if (failRead) throw new Error('read failed');
      return settings[k] ?? '';
    },
    setSetting: async (k, v) => {
      settings[k] = v;
    },
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('DashboardLayoutStore', () => {
  it('a changed size is saved at once and survives a restart', async () => {
    const local = new Map<string, string>();
    const settings: Record<string, string> = {};
    const first = new DashboardLayoutStore(backends(local, settings));
    await first.load();
    let size = first.layout.get(3)?.size ?? '1x1';
    first.set(new Map([[3, { size: (size = nextSize(size)), order: 0 }]]));
    await settle();
    expect(JSON.parse(local.get(LAYOUT_STORAGE_KEY) ?? '')).toEqual({ 3: { size: '2x1', order: 0 } });
    expect(settings[LAYOUT_SETTING]).toBe(local.get(LAYOUT_STORAGE_KEY));

    const again = new DashboardLayoutStore(backends(local, settings));
    expect(again.layout.get(3)).toEqual({ size: '2x1', order: 0 });
  });

  it('a page without the earlier storage (a new browser origin) takes the setting', async () => {
    const settings = { [LAYOUT_SETTING]: '{"3":{"size":"2x2","order":0}}' };
    const local = new Map<string, string>();
    const store = new DashboardLayoutStore(backends(local, settings));
    expect(store.layout.size).toBe(0);
    await store.load();
    expect(store.layout.get(3)).toEqual({ size: '2x2', order: 0 });
    expect(local.get(LAYOUT_STORAGE_KEY)).toBe(settings[LAYOUT_SETTING]);
  });

  it('a change made before the setting arrives is not undone by it', async () => {
    const settings = { [LAYOUT_SETTING]: '{"3":{"size":"2x2","order":0}}' };
    const store = new DashboardLayoutStore(backends(new Map(), settings));
    const loading = store.load();
    store.set(new Map([[3, { size: '1x2', order: 0 }]]));
    await loading;
    expect(store.layout.get(3)?.size).toBe('1x2');
  });

  it('works without local storage and with a failing setting read', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const store = new DashboardLayoutStore(backends(null, {}, true));
    await store.load();
    store.set(new Map([[1, { size: '2x1', order: 0 }]]));
    expect(store.layout.get(1)?.size).toBe('2x1');
    expect(warn).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });
});

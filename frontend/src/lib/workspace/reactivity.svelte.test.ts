// @vitest-environment jsdom
// The stores are read by views through effects: every change must reach them.
import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import { HostTabsStore } from './hostTabsStore.svelte';
import { PaneFlashStore } from './paneFlashStore.svelte';
import { PaneZoomStore } from './paneZoomStore.svelte';
import { counterIds } from './treeFixtures';

/** Runs `read` in an effect and returns what it saw after each flush. */
function watch<T>(read: () => T): { seen: T[]; stop: () => void } {
  const seen: T[] = [];
  const stop = $effect.root(() => {
    $effect(() => {
      seen.push(read());
    });
  });
  flushSync();
  return { seen, stop };
}

describe('views see store changes', () => {
  it('the active tab, through tab edits, focus changes and host switches', () => {
    const store = new HostTabsStore({ newId: counterIds() });
    const { seen, stop } = watch(() => store.activeTab?.title ?? '-');
    store.openWorkspace(1);
    flushSync();
    const id = store.openTab(1, { kind: 'shell' });
    flushSync();
    store.updateTab(1, id, { title: 'renamed' });
    flushSync();
    store.openWorkspace(2);
    flushSync();
    store.focusWorkspace(1);
    flushSync();
    stop();
    expect(seen).toEqual(['-', 'Terminal', 'renamed', '-', 'renamed']);
  });

  it('the zoomed leaf and the flashed tab', () => {
    const zoom = new PaneZoomStore();
    const flash = new PaneFlashStore({ setTimeout: () => 0, clearTimeout: () => {} });
    const { seen, stop } = watch(() => `${zoom.zoomed.get(1) ?? '-'} ${flash.flashedTabId ?? '-'}`);
    zoom.toggle(1, 'L');
    flushSync();
    flash.flashTab('t');
    flushSync();
    zoom.toggle(1, 'L');
    flushSync();
    stop();
    expect(seen).toEqual(['- -', 'L -', 'L t', '- t']);
  });
});

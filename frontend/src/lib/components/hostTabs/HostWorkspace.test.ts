// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { $all, $testid } from '../../../test-utils/fakeBridge';
import { HostTabsStore } from '../../workspace/hostTabsStore.svelte';
import { allLeaves } from '../../workspace/paneTree';
import { PaneFlashStore } from '../../workspace/paneFlashStore.svelte';
import { PaneZoomStore } from '../../workspace/paneZoomStore.svelte';
import { FILE_DRAG_TYPE, TAB_DRAG_TYPE } from '../../workspace/tabDrop';
import ProbeView, { probe } from './fixtures/ProbeView.svelte';
import HostWorkspace from './HostWorkspace.svelte';
import { ViewRegistry } from './registry';

let root: Record<string, unknown> | null = null;
let store: HostTabsStore;
let zoom: PaneZoomStore;
let registry: ViewRegistry;

beforeEach(() => {
  store = new HostTabsStore();
  zoom = new PaneZoomStore();
  registry = new ViewRegistry();
  registry.register('shell', ProbeView);
  registry.register('notes', ProbeView);
  probe.reset();
});

afterEach(() => {
  if (root) unmount(root);
  root = null;
  document.body.innerHTML = '';
});

function render(props: Record<string, unknown> = {}) {
  root = mount(HostWorkspace, {
    target: document.body,
    props: { hostId: 1, store, zoom, flash: new PaneFlashStore(), registry, openOverview: false, hasConnection: true, ...props },
  });
  flushSync();
}

const ws = () => store.getWorkspace(1)!;
const leafEl = (leafId: string) => document.querySelector<HTMLElement>(`[data-testid="pane-leaf"][data-pane-id="${leafId}"]`)!;
const viewEl = (tabId: string) => document.querySelector<HTMLElement>(`[data-testid="probe"][data-tab-id="${tabId}"]`)!;
const tabButtons = (leafId: string) => $all('pane-tab', leafEl(leafId)).map((b) => b.dataset['tabId']);

/** A drag event carrying our payloads; jsdom has no DataTransfer of its own. */
function dragEvent(type: string, payload: Record<string, string>, at = { x: 0, y: 0 }): Event {
  const event = new Event(type, { bubbles: true, cancelable: true });
  const data = { types: Object.keys(payload), getData: (k: string) => payload[k] ?? '', setData: () => undefined, dropEffect: 'none', effectAllowed: 'all' };
  Object.defineProperties(event, { dataTransfer: { value: data }, clientX: { value: at.x }, clientY: { value: at.y } });
  return event;
}

function sized(el: HTMLElement, box: { left: number; top: number; width: number; height: number }): void {
  el.getBoundingClientRect = () => ({ ...box, right: box.left + box.width, bottom: box.top + box.height, x: box.left, y: box.top, toJSON: () => box }) as DOMRect;
}

describe('HostWorkspace', () => {
  it('keeps a tab view alive through a split, a move and a zoom, placed in its leaf', () => {
    render();
    const a = store.openTab(1, { kind: 'shell', title: 'a' });
    const b = store.openTab(1, { kind: 'shell', title: 'b' });
    flushSync();
    const first = viewEl(a);
    const rootLeaf = ws().rootPane.id;
    expect(probe.mounted).toBe(2);
    expect(leafEl(rootLeaf).contains(viewEl(b))).toBe(true);

    const right = store.splitPane(1, rootLeaf, 'h', { withTabId: b })!;
    flushSync();
    expect(leafEl(right).contains(viewEl(b))).toBe(true);
    expect(leafEl(rootLeaf).contains(first)).toBe(true);

    store.moveTab(1, a, right, 0);
    flushSync();
    // The root leaf emptied and collapsed: only the right leaf is left, holding both views.
    expect(allLeaves(ws().rootPane).map((l) => l.id)).toEqual([right]);
    expect(viewEl(a)).toBe(first);
    expect(leafEl(right).contains(first)).toBe(true);
    expect(tabButtons(right)).toEqual([a, b]);

    const third = store.splitPane(1, right, 'v', { withTabId: a })!;
    zoom.toggle(1, third);
    flushSync();
    zoom.toggle(1, third);
    flushSync();
    expect(viewEl(a)).toBe(first);
    expect(leafEl(third).contains(first)).toBe(true);
    expect(probe.mounted).toBe(2);
  });

  it('shows only the active tab of a leaf; the others stay mounted but hidden', () => {
    render();
    const a = store.openTab(1, { kind: 'shell' });
    const b = store.openTab(1, { kind: 'shell' });
    flushSync();
    const slot = (id: string) => viewEl(id).closest<HTMLElement>('[data-testid="tab-view"]')!;
    expect([slot(a).hidden, slot(b).hidden]).toEqual([true, false]);
    $all('pane-tab').find((el) => el.dataset['tabId'] === a)!.click();
    flushSync();
    expect([slot(a).hidden, slot(b).hidden]).toEqual([false, true]);
    expect(viewEl(a).dataset['visible']).toBe('true');
    expect(viewEl(b).dataset['visible']).toBe('false');
  });

  it('a hidden workspace keeps its views mounted', async () => {
    render({ shown: false });
    const a = store.openTab(1, { kind: 'shell' });
    flushSync();
    expect($testid('host-workspace')!.hidden).toBe(true);
    expect(viewEl(a).dataset['visible']).toBe('false');
  });

  it('a kind without a registered view shows that it is not available', () => {
    render();
    store.openTab(1, { kind: 'monitor' });
    flushSync();
    expect($testid('tab-view-unavailable')?.textContent).toBe('Tabs of the kind "monitor" are not available in this build.');
    expect($all('probe')).toHaveLength(0);
  });

  it('opens an overview on first mount unless there is one, without taking over another active host', () => {
    store.openWorkspace(2);
    render({ openOverview: true, shown: false });
    expect(store.findTabByKind(1, 'overview')).not.toBeNull();
    expect(store.activeHostId).toBe(2);
  });

  it('a tab dropped on another pane’s strip moves there', () => {
    render();
    const a = store.openTab(1, { kind: 'shell' });
    const b = store.openTab(1, { kind: 'shell' });
    const c = store.openTab(1, { kind: 'shell' });
    const left = ws().rootPane.id;
    const right = store.splitPane(1, left, 'h', { withTabId: c })!;
    flushSync();
    const view = viewEl(a);

    const strip = $testid('pane-tabbar', leafEl(right))!;
    $all('pane-tab', leafEl(left)).find((el) => el.dataset['tabId'] === a)!.dispatchEvent(dragEvent('dragstart', {}));
    strip.dispatchEvent(dragEvent('dragover', { [TAB_DRAG_TYPE]: a }));
    flushSync();
    expect(strip.classList.contains('tinted')).toBe(true);
    strip.dispatchEvent(dragEvent('drop', { [TAB_DRAG_TYPE]: a }, { x: 1e6, y: 0 }));
    flushSync();

    expect(tabButtons(left)).toEqual([b]);
    expect(tabButtons(right)).toEqual([c, a]);
    expect(ws().activePaneId).toBe(right);
    expect(ws().activeTabId).toBe(a);
    expect(viewEl(a)).toBe(view);
  });

  it('a tab dragged over its own strip does not tint it', () => {
    render();
    const a = store.openTab(1, { kind: 'shell' });
    flushSync();
    const strip = $testid('pane-tabbar')!;
    $testid('pane-tab')!.dispatchEvent(dragEvent('dragstart', {}));
    strip.dispatchEvent(dragEvent('dragover', { [TAB_DRAG_TYPE]: a }));
    flushSync();
    expect(strip.classList.contains('tinted')).toBe(false);
  });

  it('a tab dropped near a pane’s left edge splits it with the tab on the left; the overlay shows the half', () => {
    render();
    const a = store.openTab(1, { kind: 'shell' });
    const b = store.openTab(1, { kind: 'shell' });
    flushSync();
    const body = $testid('pane-body')!;
    sized(body, { left: 0, top: 36, width: 400, height: 300 });
    body.dispatchEvent(dragEvent('dragover', { [TAB_DRAG_TYPE]: a }, { x: 20, y: 180 }));
    flushSync();
    expect($testid('pane-drop-zone')?.dataset['zone']).toBe('left');
    body.dispatchEvent(dragEvent('drop', { [TAB_DRAG_TYPE]: a }, { x: 20, y: 180 }));
    flushSync();
    expect($testid('pane-drop-zone')).toBeNull();
    const tree = ws().rootPane;
    expect(tree.kind === 'split' && [tree.orientation, tree.ratio]).toEqual(['h', 50]);
    expect(allLeaves(tree).map((l) => l.tabIds)).toEqual([[a], [b]]);
  });

  it('a file dropped on a pane opens as a file tab there; a malformed one is ignored', () => {
    render();
    store.openTab(1, { kind: 'shell' });
    flushSync();
    const body = $testid('pane-body')!;
    body.dispatchEvent(dragEvent('drop', { [FILE_DRAG_TYPE]: '{"path":"/etc/hosts"}' }));
    flushSync();
    expect(ws().tabs).toHaveLength(1);
    body.dispatchEvent(dragEvent('drop', { [FILE_DRAG_TYPE]: '{"sessionId":"s1","path":"/etc/hosts","editable":false}' }));
    flushSync();
    expect(ws().tabs.map((t) => [t.kind, t.title])).toEqual([
      ['shell', 'Terminal'],
      ['filePreview', 'hosts'],
    ]);
  });

  it('every close path goes through the close funnel', () => {
    const onclosetab = vi.fn();
    render({ onclosetab });
    const a = store.openTab(1, { kind: 'shell' });
    const b = store.openTab(1, { kind: 'notes' });
    flushSync();
    $all('pane-tab-close')[0]!.click();
    const middle = new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 });
    $all('pane-tab')[1]!.dispatchEvent(middle);
    $all('pane-tab-close')[1]!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    expect(onclosetab.mock.calls).toEqual([
      [1, a],
      [1, b],
      [1, b],
    ]);
    expect(ws().tabs).toHaveLength(2);
  });

  it('without a funnel a close removes the tab', () => {
    render();
    store.openTab(1, { kind: 'shell' });
    flushSync();
    $testid('pane-tab-close')!.click();
    flushSync();
    expect(ws().tabs).toHaveLength(0);
    expect($all('tab-view')).toHaveLength(0);
    expect($testid('pane-empty')?.textContent).toContain('This workspace is empty.');
  });

  it('split buttons open a shell in the new pane like the active one; at the limit the pane stays empty', () => {
    const onaddshell = vi.fn((req: { hostId: number; protected: boolean; cwd?: string }) => {
      store.openTab(req.hostId, { kind: 'shell', state: req.protected ? { persistent: true } : {} });
    });
    render({ onaddshell, maxTerminals: 2 });
    store.openTab(1, { kind: 'shell', state: { persistent: true, cwd: '/srv' } });
    flushSync();
    $testid('pane-split-right')!.click();
    flushSync();
    expect(onaddshell).toHaveBeenCalledWith({ hostId: 1, protected: true, cwd: '/srv' });
    const leaves = allLeaves(ws().rootPane);
    expect(leaves).toHaveLength(2);
    expect(ws().activePaneId).toBe(leaves[1]!.id);
    expect(leaves[1]!.tabIds).toHaveLength(1);

    // Two shells: the limit of two is reached.
    $all('pane-split-down')[1]!.click();
    flushSync();
    expect(onaddshell).toHaveBeenCalledTimes(1);
    expect(allLeaves(ws().rootPane)).toHaveLength(3);
    expect($testid('pane-empty')?.textContent).toContain('This pane is empty.');
    expect($testid('pane-empty-reason')?.textContent).toContain('limit of 2 terminals');
    expect($all('pane-new-terminal').every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
  });

  it('without a connection "+" is off and says why', () => {
    render({ hasConnection: false, onaddshell: vi.fn() });
    const plus = $testid<HTMLButtonElement>('pane-new-terminal')!;
    expect(plus.disabled).toBe(true);
    expect(plus.title).toBe('Connect first to open a new shell.');
  });

  it('the root leaf offers close-workspace and no zoom; other leaves close-pane and zoom', () => {
    render();
    const a = store.openTab(1, { kind: 'shell' });
    store.openTab(1, { kind: 'shell' });
    flushSync();
    expect($testid('workspace-close')).not.toBeNull();
    expect($testid('pane-close')).toBeNull();
    expect($testid('pane-zoom')).toBeNull();
    store.splitPane(1, ws().rootPane.id, 'v', { withTabId: a });
    flushSync();
    expect($all('pane-close')).toHaveLength(2);
    expect($all('pane-zoom')).toHaveLength(2);
    expect($testid('workspace-close')).toBeNull();
  });

  it('zooming a nested leaf hides every other pane; closing it shows the layout again', () => {
    render();
    const a = store.openTab(1, { kind: 'shell' });
    const b = store.openTab(1, { kind: 'shell' });
    const c = store.openTab(1, { kind: 'shell' });
    const left = ws().rootPane.id;
    const right = store.splitPane(1, left, 'h', { withTabId: b })!;
    const bottom = store.splitPane(1, right, 'v', { withTabId: c })!;
    flushSync();
    $testid('pane-zoom', leafEl(bottom))!.click();
    flushSync();
    const shownLeaves = () => $all('pane-leaf').filter((el) => !el.closest('[hidden]')).map((el) => el.dataset['paneId']);
    expect(shownLeaves()).toEqual([bottom]);
    expect($all('pane-splitter').every((s) => s.hidden)).toBe(true);
    expect(viewEl(a).dataset['visible']).toBe('false');
    expect(viewEl(c).dataset['visible']).toBe('true');
    expect($testid('pane-zoom', leafEl(bottom))!.getAttribute('aria-pressed')).toBe('true');

    $testid('pane-close', leafEl(bottom))!.click();
    flushSync();
    expect(shownLeaves()).toEqual([left, right]);
    expect(probe.mounted).toBe(3);
  });

  it('pressing the mouse in a pane focuses it', () => {
    render();
    const a = store.openTab(1, { kind: 'shell' });
    const left = ws().rootPane.id;
    store.openTab(1, { kind: 'shell' });
    const right = store.splitPane(1, left, 'h', { withTabId: a })!;
    flushSync();
    expect(leafEl(right).dataset['focused']).toBe('true');
    viewEl(ws().tabs[1]!.id).dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    flushSync();
    expect(ws().activePaneId).toBe(left);
    expect(leafEl(left).dataset['focused']).toBe('true');
  });

  it('the splitter moves by keyboard within 10–90 and follows the pointer', () => {
    render();
    const a = store.openTab(1, { kind: 'shell' });
    store.openTab(1, { kind: 'shell' });
    store.splitPane(1, ws().rootPane.id, 'h', { withTabId: a });
    flushSync();
    const splitter = $testid('pane-splitter')!;
    const ratio = () => (ws().rootPane as { ratio: number }).ratio;
    for (let i = 0; i < 10; i++) splitter.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    flushSync();
    expect(ratio()).toBe(90);
    expect(splitter.getAttribute('aria-valuenow')).toBe('90');

    sized($testid('pane-split')!, { left: 0, top: 0, width: 1000, height: 500 });
    splitter.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 300, clientY: 10 }));
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 20, clientY: 10 }));
    window.dispatchEvent(new MouseEvent('mouseup'));
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 600, clientY: 10 }));
    flushSync();
    expect(ratio()).toBe(10);
  });

  it('close-workspace asks only when a plain shell would be lost', () => {
    const oncloseworkspace = vi.fn();
    render({ oncloseworkspace, host: { name: 'web' }, shellLabel: () => 'root@web' });
    store.openTab(1, { kind: 'notes' });
    store.openTab(1, { kind: 'shell', state: { persistent: true } });
    flushSync();
    $testid('workspace-close')!.click();
    flushSync();
    expect(oncloseworkspace).toHaveBeenCalledTimes(1);

    store.openTab(1, { kind: 'shell' });
    flushSync();
    $testid('workspace-close')!.click();
    flushSync();
    expect(oncloseworkspace).toHaveBeenCalledTimes(1);
    expect($testid('workspace-close-confirm-details')?.textContent?.trim()).toBe('root@web');
    expect($testid('workspace-close-confirm')?.textContent).toContain('Close "web"?');
    $testid('workspace-close-confirm-confirm')!.click();
    flushSync();
    expect(oncloseworkspace).toHaveBeenCalledTimes(2);
  });

  it('the pop-out button shows for files, notes and monitor tabs only', () => {
    const onpopout = vi.fn();
    render({ onpopout });
    store.openTab(1, { kind: 'shell' });
    flushSync();
    expect($testid('pane-popout')).toBeNull();
    store.openTab(1, { kind: 'notes' });
    flushSync();
    $testid('pane-popout')!.click();
    expect(onpopout).toHaveBeenCalledWith(1, 'notes');
    store.openTab(1, { kind: 'docker' });
    flushSync();
    expect($testid('pane-popout')).toBeNull();
  });

  it('with more tabs than fit, the caret lists them all; the list closes when they fit again', () => {
    render();
    const ids = [store.openTab(1, { kind: 'shell', title: 'one' }), store.openTab(1, { kind: 'shell', title: 'two' })];
    flushSync();
    const strip = document.querySelector<HTMLElement>('[role="tablist"]')!;
    let scrollWidth = 500;
    Object.defineProperty(strip, 'scrollWidth', { get: () => scrollWidth });
    Object.defineProperty(strip, 'clientWidth', { get: () => 300 });
    ids.push(store.openTab(1, { kind: 'shell', title: 'three' }));
    flushSync();
    $testid('pane-tabs-overflow')!.click();
    flushSync();
    expect($all('pane-tabs-list-item').map((el) => el.textContent?.trim())).toEqual(['one', 'two', 'three']);

    // Closing from the list keeps it open; choosing a tab activates it and closes the list.
    $all('pane-tabs-list-close')[2]!.click();
    flushSync();
    expect($all('pane-tabs-list-item')).toHaveLength(2);
    $all('pane-tabs-list-item')[0]!.click();
    flushSync();
    expect(ws().activeTabId).toBe(ids[0]);
    expect($testid('pane-tabs-list')).toBeNull();

    // A press outside closes it.
    $testid('pane-tabs-overflow')!.click();
    flushSync();
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    flushSync();
    expect($testid('pane-tabs-list')).toBeNull();

    // Once the tabs fit, the open list closes by itself and the caret goes.
    $testid('pane-tabs-overflow')!.click();
    flushSync();
    scrollWidth = 301;
    $all('pane-tabs-list-close')[1]!.click();
    flushSync();
    expect($testid('pane-tabs-list')).toBeNull();
    expect($testid('pane-tabs-overflow')).toBeNull();
  });

  it('a flashed tab’s leaf pulses', () => {
    const flash = new PaneFlashStore({ setTimeout: () => 0, clearTimeout: () => undefined });
    render({ flash });
    const a = store.openTab(1, { kind: 'shell' });
    store.openTab(1, { kind: 'shell' });
    const right = store.splitPane(1, ws().rootPane.id, 'h', { withTabId: a })!;
    flushSync();
    flash.flashTab(a);
    flushSync();
    expect($all('pane-leaf').filter((el) => el.classList.contains('flashed')).map((el) => el.dataset['paneId'])).toEqual([right]);
  });

  it('the lock button opens a protected shell where tmux is usable; right-click on a protected tab asks for its menu', () => {
    const onaddshell = vi.fn();
    const ontabmenu = vi.fn();
    render({ onaddshell, ontabmenu });
    const plain = store.openTab(1, { kind: 'shell' });
    const locked = store.openTab(1, { kind: 'shell', state: { persistent: true } });
    flushSync();
    expect($testid('pane-new-protected')).toBeNull();
    if (root) unmount(root);
    document.body.innerHTML = '';
    render({ onaddshell, ontabmenu, protectedShells: true });
    $testid('pane-new-protected')!.click();
    expect(onaddshell).toHaveBeenCalledWith({ hostId: 1, protected: true });
    expect($all('pane-tab').find((el) => el.dataset['tabId'] === locked)!.querySelector('[data-icon="lock"]')).not.toBeNull();

    for (const id of [plain, locked]) {
      $all('pane-tab').find((el) => el.dataset['tabId'] === id)!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    }
    expect(ontabmenu.mock.calls.map(([host, tab]) => [host, tab.id])).toEqual([[1, locked]]);
  });
});

// @vitest-environment jsdom
// A web document as a workspace tab: fetched once by itself, kept failed
// until Retry or Reload, titled by the fetch, and shown as text or as a
// note that there is no viewer for it.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { setLocale } from '../../../i18n';
import { deferred } from '../../../test-utils/deferred';
import { $testid, appError, fakeBridge, settle, type FakeBridge, type Handler } from '../../../test-utils/fakeBridge';
import type { FetchExternalURLResult } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import { HostTabsStore } from '../../workspace/hostTabsStore.svelte';
import { PaneFlashStore } from '../../workspace/paneFlashStore.svelte';
import { PaneZoomStore } from '../../workspace/paneZoomStore.svelte';
import ExternalDocView from './ExternalDocView.svelte';
import HostWorkspace from './HostWorkspace.svelte';
import { ViewRegistry } from './registry';

const HOST_ID = 5;
const URL = 'https://example.com/docs/guide';

let root: Record<string, unknown> | null = null;
let store: HostTabsStore;

afterEach(() => {
  if (root) unmount(root);
  root = null;
  setBridge(fakeBridge());
  document.body.innerHTML = '';
});

function open(fetch: Handler): { b: FakeBridge; tabId: string } {
  setLocale('en');
  const b = fakeBridge({ 'App.FetchExternalURL': fetch });
  setBridge(b);
  store = new HostTabsStore();
  const tabId = store.openTab(HOST_ID, { kind: 'externalDoc', title: URL, state: { url: URL } });
  const registry = new ViewRegistry();
  registry.register('externalDoc', ExternalDocView);
  root = mount(HostWorkspace, {
    target: document.body,
    props: { hostId: HOST_ID, store, zoom: new PaneZoomStore(), flash: new PaneFlashStore(), registry, openOverview: false },
  });
  flushSync();
  return { b, tabId };
}

const result = (over: Partial<FetchExternalURLResult>): FetchExternalURLResult => ({
  contentType: 'text/plain',
  body: '',
  isBinary: false,
  size: 0,
  title: 'guide',
  finalUrl: URL,
  ...over,
});
const fetches = (b: FakeBridge) => b.calls.filter((c) => c.op === 'App.FetchExternalURL').length;
const text = (testid: string) => $testid(testid)?.textContent?.replace(/\s+/g, ' ').trim() ?? null;

describe('document tab', () => {
  it('shows that it is loading, then the text under the title the fetch gave', async () => {
    const answer = deferred<FetchExternalURLResult>();
    const { b, tabId } = open(() => answer.promise);
    expect(text('external-doc-loading')).toBe('Loading document…');
    expect(text('external-doc-title')).toBe(URL);
    answer.resolve(result({ contentType: 'application/json', body: '{"ok":true}', title: 'status.json', finalUrl: 'https://example.com/status.json' }));
    await settle();
    expect($testid('external-doc-text')?.textContent).toBe('{\n  "ok": true\n}');
    expect(text('external-doc-title')).toBe('status.json');
    expect($testid('external-doc-title')?.title).toBe('https://example.com/status.json');
    expect(store.findTab(HOST_ID, tabId)?.title).toBe('status.json');
    expect(fetches(b)).toBe(1);
  });

  it('keeps a failure until Retry, then shows what the retry brought', async () => {
    let fail = true;
    const { b } = open(() => (fail ? Promise.reject(appError('URL_003', `HTTP 404 from ${URL}`)) : result({ body: 'found it' })));
    await settle();
    expect(text('external-doc-error')).toContain('Could not load the document.');
    expect(text('external-doc-error-message')).toBe(`URL_003: HTTP 404 from ${URL}`);
    await settle();
    expect(fetches(b)).toBe(1);

    fail = false;
    $testid('external-doc-retry')!.click();
    await settle();
    expect($testid('external-doc-error')).toBeNull();
    expect($testid('external-doc-text')?.textContent).toBe('found it');
    expect(fetches(b)).toBe(2);
  });

  it('gives binary content the no-viewer note with its type and size, and opens the address in the browser', async () => {
    const { b } = open(() => result({ contentType: 'image/png', body: 'iVBORw0KGgo=', isBinary: true, size: 8 }));
    await settle();
    expect(text('external-doc-unsupported')).toContain('This content type cannot be rendered inline.');
    expect(text('external-doc-facts')).toBe('image/png · 8 B');
    $testid('external-doc-open-browser')!.click();
    await settle();
    expect(b.calls.filter((c) => c.op === 'App.OpenExternalURL').map((c) => c.args)).toEqual([[URL]]);
  });

  it('Reload fetches again and shows the new body', async () => {
    let body = 'first';
    const { b } = open(() => result({ body }));
    await settle();
    body = 'second';
    $testid('external-doc-reload')!.click();
    await settle();
    expect($testid('external-doc-text')?.textContent).toBe('second');
    expect(fetches(b)).toBe(2);
  });
});

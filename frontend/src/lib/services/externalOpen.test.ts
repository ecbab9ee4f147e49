// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { appError, fakeBridge, settle } from '../../test-utils/fakeBridge';
import { setBridge } from '../bridge/runtime';
import { toasts } from '../stores/toastStore.svelte';
import { openExternal } from './externalOpen';

afterEach(() => {
  setBridge(fakeBridge());
  toasts.reset();
});

describe('openExternal', () => {
  it.each<[string, () => unknown, { code: string; message?: string } | null]>([
    ['an address the backend opens shows nothing', () => undefined, null],
    [
      'a refused address shows the refusal',
      () => Promise.reject(appError('URL_001', 'refusing to open "file:///etc/passwd": only http, https and mailto')),
      { code: 'URL_001', message: 'refusing to open "file:///etc/passwd": only http, https and mailto' },
    ],
    [
      'a launcher that could not start shows which were tried',
      () => {
        throw appError('URL_006', 'no program found to open the link (tried xdg-open, gio)');
      },
      { code: 'URL_006', message: 'no program found to open the link (tried xdg-open, gio)' },
    ],
  ])('%s', async (_, answer, toast) => {
    const b = fakeBridge({ 'App.OpenExternalURL': answer });
    setBridge(b);
    expect(() => openExternal('https://example.com/')).not.toThrow();
    await settle();
    expect(b.calls).toEqual([{ op: 'App.OpenExternalURL', args: ['https://example.com/'] }]);
    expect(toasts.items.map(({ code, message }) => ({ code, ...(message ? { message } : {}) }))).toEqual(toast ? [toast] : []);
  });
});

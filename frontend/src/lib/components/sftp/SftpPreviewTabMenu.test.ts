// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setLocale } from '../../../i18n';
import { $testid, settle } from '../../../test-utils/fakeBridge';
import { sftpStore } from '../../sftp/sftpStore.svelte';
import SftpPreviewTabMenu from './SftpPreviewTabMenu.svelte';

const S = 'menu-session';
const PATH = '/srv/app/main.go';

let root: Record<string, unknown> | null = null;
let closed = 0;
let clipboard: string[] = [];

beforeEach(() => {
  closed = 0;
  clipboard = [];
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: { writeText: async (text: string) => void clipboard.push(text), readText: async () => '' },
  });
  sftpStore.init(S, '/home/ann');
  sftpStore.openPreview(S, '/srv/app/other.go', true);
  sftpStore.openPreview(S, PATH, true);
  root = mount(SftpPreviewTabMenu, { target: document.body, props: { sessionId: S, path: PATH, x: 10, y: 10, onclose: () => closed++ } });
  flushSync();
});

afterEach(() => {
  if (root) unmount(root);
  root = null;
  sftpStore.destroy(S);
  document.body.innerHTML = '';
  setLocale('en');
});

describe('open-file menu', () => {
  it('reload on a file with edits says it discards them, clears the mark and rebuilds only that viewer', () => {
    sftpStore.markDirty(S, PATH, true);
    flushSync();
    expect($testid('preview-menu-reload')?.textContent).toContain('discards edits');
    $testid('preview-menu-reload')?.click();
    expect(sftpStore.dirtyPaths(S)).toEqual([]);
    expect(sftpStore.get(S)?.reloads).toEqual({ [PATH]: 1 });
    expect(closed).toBe(1);
  });

  it.each<[string, string]>([
    ['preview-menu-copy-path', PATH],
    ['preview-menu-copy-name', 'main.go'],
    ['preview-menu-copy-dir', '/srv/app'],
  ])('%s copies %s', async (testid, expected) => {
    $testid(testid)?.click();
    await settle();
    expect(clipboard).toEqual([expected]);
    expect(closed).toBe(1);
  });

  it('shows the file in the tree under a root that holds it', () => {
    $testid('preview-menu-reveal')?.click();
    expect(sftpStore.get(S)).toMatchObject({ activeRoot: '/srv/app', selectedPath: PATH });
  });

  it('a press outside closes it, one inside does not', () => {
    $testid('preview-menu-copy-path')?.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
    expect(closed).toBe(0);
    document.body.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
    expect(closed).toBe(1);
  });
});

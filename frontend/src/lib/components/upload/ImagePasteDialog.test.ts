// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { $testid, appError, fakeBridge, settle } from '../../../test-utils/fakeBridge';
import type { ClipboardImage } from '../../bridge/models';
import { setBridge } from '../../bridge/runtime';
import { toasts } from '../../stores/toastStore.svelte';
import { ImagePasteFlow, type ImagePasteApi } from '../../upload/imagePasteFlow.svelte';
import FileDropLayer from './FileDropLayer.svelte';

const host = { id: 7, name: 'web1', hostName: '10.0.0.7', imagePasteAuto: false };
const picture: ClipboardImage = { base64: 'iVBORw0KGgo=', ext: 'png', name: 'my shot.png', bytes: 2 * 1024 * 1024 };
const FILE = '2024-03-05_09-07-03_my-shot.png';

let layer: Record<string, unknown> | null = null;

function setup(options: { pasteFails?: boolean } = {}) {
  const log: string[] = [];
  const api: ImagePasteApi = {
    SFTPPasteImage: async (session, name, b64) => {
      log.push(`paste ${session} ${name} ${b64}`);
      if (options.pasteFails) throw appError('SFTP_005', 'the picture is empty');
      return `/home/u/.korvane/pastes/${name}`;
    },
    SSHWrite: async (session, text) => void log.push(`write ${session} ${text}`),
    SetImagePasteAuto: async (id, on) => void log.push(`auto ${id} ${on}`),
  };
  const pictures = new ImagePasteFlow({ api, copy: async (text) => (log.push(`copy ${text}`), true), now: () => new Date(2024, 2, 5, 9, 7, 3) });
  setBridge(fakeBridge());
  layer = mount(FileDropLayer, { target: document.body, props: { shells: { shell: () => null }, pageDrops: false, pictures } });
  flushSync();
  return { log, pictures };
}

afterEach(() => {
  if (layer) void unmount(layer);
  layer = null;
  setBridge(null);
  toasts.dismissAll();
  document.body.innerHTML = '';
});

describe('a pasted picture', () => {
  it('goes straight up and its path is typed at the prompt when the host takes pictures without asking', async () => {
    const { log, pictures } = setup();
    await pictures.paste('ssh-1', { ...host, imagePasteAuto: true }, picture);
    expect($testid('image-paste-dialog')).toBeNull();
    expect(log).toEqual([`paste ssh-1 ${FILE} iVBORw0KGgo=`, `write ssh-1 /home/u/.korvane/pastes/${FILE}`]);
  });

  it.each([
    ['insert, remembering the host', 'image-paste-insert', true, [`auto 7 true`, `paste ssh-1 ${FILE} iVBORw0KGgo=`, `write ssh-1 /home/u/.korvane/pastes/${FILE}`]],
    ['copy the path instead', 'image-paste-copy', false, [`paste ssh-1 ${FILE} iVBORw0KGgo=`, `copy /home/u/.korvane/pastes/${FILE}`]],
    ['cancel', 'image-paste-cancel', true, []],
  ])('asks first: %s', async (_, button, remember, expected) => {
    const { log, pictures } = setup();
    const pasting = pictures.paste('ssh-1', host, picture);
    await settle();
    expect($testid('image-paste-dialog')?.querySelector('h2')?.textContent).toBe('Copy the pasted image to web1?');
    expect($testid('image-paste-dialog')?.textContent).toContain('The image (2.0 MB) is on this machine.');
    expect($testid('image-paste-target')?.textContent).toBe(`~/.korvane/pastes/${FILE}`);
    if (remember) $testid<HTMLInputElement>('image-paste-remember')!.click();
    $testid(button)!.click();
    await pasting;
    expect(log).toEqual(expected);
    await settle();
    expect($testid('image-paste-dialog')).toBeNull();
  });

  it('a failed copy is shown with the host’s name', async () => {
    const { pictures } = setup({ pasteFails: true });
    await pictures.paste('ssh-1', { ...host, imagePasteAuto: true }, picture);
    expect(toasts.items.map((t) => ({ code: t.code, hosts: t.hosts }))).toEqual([{ code: 'SFTP_005', hosts: ['web1'] }]);
  });

  it.each([
    ['no session', '', picture],
    ['an empty picture', 'ssh-1', { ...picture, base64: '', bytes: 0 }],
  ])('with %s nothing happens', async (_, session, image) => {
    const { log, pictures } = setup();
    await pictures.paste(session, host, image);
    await settle();
    expect($testid('image-paste-dialog')).toBeNull();
    expect(log).toEqual([]);
  });
});

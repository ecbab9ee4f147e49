// @vitest-environment jsdom
// Up- and downloads in a browser, which has no native dialogs.
import { describe, expect, it, vi } from 'vitest';
import { menuGroups } from './contextMenu';
import { fileRouteUrl, sftpService } from './sftpService';

describe('file transfers in a browser', () => {
  it.each<['dir' | 'root', boolean, string[]]>([
    ['dir', false, ['upload', 'newFile', 'newFolder']],
    ['dir', true, ['upload', 'uploadFolder', 'newFile', 'newFolder']],
    ['root', true, ['upload', 'uploadFolder', 'refresh', 'toggleHidden', 'copyPath', 'removeRoot']],
  ])('the %s menu (browser %s) offers %j first', (subject, browser, first) => {
    expect(menuGroups(subject, browser)[0]).toEqual(first);
  });

  it.each<[string, string, boolean, string]>([
    ['s1', '/home/ann/a b.txt', false, '/sftp-resource/s1/home/ann/a%20b.txt'],
    ['s 2', '/x/%41?#.txt', true, '/sftp-resource/s%202/x/%2541%3F%23.txt?download=1'],
  ])('fileRouteUrl(%s, %s)', (session, path, download, expected) => {
    expect(fileRouteUrl(session, path, { download })).toBe(expected);
  });

  it('a browser download follows the file route instead of asking for a dialog', () => {
    const clicked: string[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.getAttribute('href') ?? '');
    });
    sftpService.download('s1', '/etc/hosts', true);
    expect(clicked).toEqual(['/sftp-resource/s1/etc/hosts?download=1']);
    expect(document.querySelector('a[download]')).toBeNull();
    click.mockRestore();
  });
});

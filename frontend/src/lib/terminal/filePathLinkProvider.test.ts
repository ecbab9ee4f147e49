// @vitest-environment jsdom
import { Terminal } from '@xterm/xterm';
import { afterEach, describe, expect, it } from 'vitest';
import { createFilePathLinkProvider } from './filePathLinkProvider';
import type { FileLinkTarget } from './terminalLinks';

const terminals: Terminal[] = [];
afterEach(() => {
  for (const t of terminals.splice(0)) t.dispose();
});

async function setup(text: string, cols = 40) {
  const term = new Terminal({ cols, rows: 6, allowProposedApi: true });
  terminals.push(term);
  await new Promise<void>((r) => term.write(text, r));
  const opened: FileLinkTarget[] = [];
  let enabled = true;
  const provider = createFilePathLinkProvider(term, {
    context: () => ({ cwd: '/srv', home: '/home/ann' }),
    activate: (link) => void opened.push(link),
    enabled: () => enabled,
  });
  const linksAt = (row: number) =>
    new Promise<Array<{ range: unknown; text: string; activate: (e: MouseEvent) => void }> | undefined>((resolve) =>
      provider.provideLinks(row, (links) => resolve(links as never)),
    );
  return { term, opened, linksAt, disable: () => (enabled = false) };
}

describe('createFilePathLinkProvider', () => {
  it('a wide character earlier on the line does not shift the underline', async () => {
    const h = await setup('日本 /tmp/a.txt:3');
    const [link] = (await h.linksAt(1)) ?? [];
    // "日" and "本" take two cells each, then a space: the path starts at cell 6.
    expect(link?.range).toEqual({ start: { x: 6, y: 1 }, end: { x: 17, y: 1 } });
    link?.activate(new MouseEvent('click'));
    expect(h.opened).toEqual([{ kind: 'remoteFile', path: '/tmp/a.txt', line: 3, fallbackPath: '/srv/tmp/a.txt' }]);
  });

  it('a path wrapped over two rows is one link from its first row; the continuation offers nothing', async () => {
    const h = await setup(`${'x'.repeat(15)} /var/log/nginx/access.log.1`, 20);
    const [link] = (await h.linksAt(1)) ?? [];
    expect(link?.text).toBe('/var/log/nginx/access.log.1');
    expect(link?.range).toEqual({ start: { x: 17, y: 1 }, end: { x: 3, y: 3 } });
    expect(await h.linksAt(2)).toBeUndefined();
  });

  it('offers nothing when switched off, or on a blank line', async () => {
    const h = await setup('/tmp/a.txt\r\n\r\n');
    expect(await h.linksAt(2)).toBeUndefined();
    h.disable();
    expect(await h.linksAt(1)).toBeUndefined();
  });
});

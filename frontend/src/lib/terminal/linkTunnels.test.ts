import { describe, expect, it } from 'vitest';
import type { TunnelInfo } from '../bridge/models';
import {
  findTunnelForHost,
  isDocumentAddress,
  linkChoices,
  localTarget,
  loopbackKey,
  pickTunnel,
  sessionSearchOrder,
  targetText,
  tunnelServes,
  type LinkTarget,
  type SessionOwner,
} from './linkTunnels';

describe('localTarget', () => {
  it.each<[string, LinkTarget | null]>([
    ['http://localhost:3000/', { host: 'localhost', port: 3000 }],
    ['HTTP://LOCALHOST:3000', { host: 'localhost', port: 3000 }],
    ['https://localhost/app', { host: 'localhost', port: 443 }],
    ['http://127.0.0.1', { host: '127.0.0.1', port: 80 }],
    ['http://127.0.0.1?x=1', { host: '127.0.0.1', port: 80 }],
    ['http://[::1]:8080/x', { host: '::1', port: 8080 }],
    ['http://::1:8080', { host: '::1', port: 8080 }],
    ['  http://localhost:5173#top ', { host: 'localhost', port: 5173 }],
    ['http://localhost.example.com/', null],
    ['http://localhost:99999/', null],
    ['http://example.com:3000/', null],
    ['ftp://localhost/', null],
    ['mailto:root@localhost', null],
    ['http://user@localhost/', null],
  ])('%s → %o', (address, expected) => {
    expect(localTarget(address)).toEqual(expected);
  });
});

describe('loopbackKey and tunnelServes', () => {
  it.each([
    ['127.0.0.1', 'localhost'],
    ['[::1]', 'localhost'],
    ['::1', 'localhost'],
    ['LocalHost', 'localhost'],
    ['db.internal', 'db.internal'],
  ])('%s counts as %s', (host, key) => expect(loopbackKey(host)).toBe(key));

  it.each<[string, Pick<TunnelInfo, 'remoteHost' | 'remotePort'>, LinkTarget, boolean]>([
    ['the bracketed IPv6 loopback matches 127.0.0.1', { remoteHost: '127.0.0.1', remotePort: 8080 }, { host: '::1', port: 8080 }, true],
    ['localhost matches localhost', { remoteHost: 'localhost', remotePort: 3000 }, { host: 'localhost', port: 3000 }, true],
    ['another port does not', { remoteHost: 'localhost', remotePort: 3001 }, { host: 'localhost', port: 3000 }, false],
    ['another host does not', { remoteHost: 'db.internal', remotePort: 3000 }, { host: 'localhost', port: 3000 }, false],
  ])('%s', (_, tunnel, target, expected) => expect(tunnelServes(tunnel, target)).toBe(expected));
});

describe('linkChoices', () => {
  it.each<[string, boolean, boolean]>([
    // address, local, document
    ['http://localhost:8000/README.md', true, false],
    ['https://example.com/docs/guide.MD', false, true],
    ['https://example.com/report.pdf?download=1', false, true],
    ['https://example.com/notes.txt#part', false, true],
    ['https://example.com/data.yml', false, true],
    ['https://example.com/v1.2/items', false, false],
    ['https://example.com/page?file=a.md', false, false],
    ['https://example.com/', false, false],
    ['mailto:someone@example.md', false, false],
  ])('%s: local %s, document %s', (address, local, document) => {
    const choices = linkChoices(address);
    expect(choices.local !== null).toBe(local);
    expect(choices.document).toBe(document);
  });

  it('treats an unparsable address as no document', () => expect(isDocumentAddress('http://[bad/x.md')).toBe(false));
});

describe('searching for a tunnel', () => {
  const conn = (tabId: string, sessionId: string, hostId: number | null, status = 'connected'): SessionOwner => ({ tabId, sessionId, hostId, status });

  it.each<[string, string, SessionOwner[], string[]]>([
    [
      'the clicked session first, then the host’s others in order',
      'b',
      [conn('a', 's-a', 1), conn('x', 's-x', 2), conn('b', 's-b', 1), conn('c', 's-c', 1)],
      ['s-b', 's-a', 's-c'],
    ],
    ['sessions that are not connected are skipped', 'b', [conn('a', 's-a', 1, 'reconnecting'), conn('b', 's-b', 1), conn('c', '', 1)], ['s-b']],
    ['a clicked tab that is not connected still finds the host’s others', 'b', [conn('a', 's-a', 1), conn('b', 's-b', 1, 'disconnected')], ['s-a']],
    ['a connection without a saved host searches only itself', 'b', [conn('a', 's-a', null), conn('b', 's-b', null)], ['s-b']],
    ['an unknown tab searches nothing', 'z', [conn('a', 's-a', 1)], []],
  ])('%s', (_, tabId, connections, expected) => {
    expect(sessionSearchOrder(tabId, connections)).toEqual(expected);
  });

  const tunnel = (localPort: number, remoteHost: string, remotePort: number): TunnelInfo => ({ localPort, remoteHost, remotePort, targetDown: false });
  const target: LinkTarget = { host: 'localhost', port: 3000 };

  it.each<[string, TunnelInfo[][], number | null]>([
    ['the first session with a match wins over a lower port later', [[tunnel(9000, 'localhost', 3000)], [tunnel(3000, 'localhost', 3000)]], 9000],
    ['within a session the lowest local port wins', [[tunnel(3002, '127.0.0.1', 3000), tunnel(3001, 'localhost', 3000)]], 3001],
    ['a session without a match is passed over', [[tunnel(5000, 'localhost', 5000)], [tunnel(3005, '[::1]', 3000)]], 3005],
    ['nothing matches', [[tunnel(5000, 'localhost', 5000)], []], null],
  ])('%s', (_, lists, localPort) => {
    expect(pickTunnel(lists, target)?.localPort ?? null).toBe(localPort);
  });

  it('counts a session whose list fails as having none and asks every session', async () => {
    const asked: string[] = [];
    const found = await findTunnelForHost(
      ['s-1', 's-2'],
      (id) => {
        asked.push(id);
        return id === 's-1' ? Promise.reject(new Error('SSH_000: session not found')) : Promise.resolve([tunnel(3000, 'localhost', 3000)]);
      },
      target,
    );
    expect(asked).toEqual(['s-1', 's-2']);
    expect(found?.localPort).toBe(3000);
  });
});

describe('targetText', () => {
  it.each<[LinkTarget, string]>([
    [{ host: 'localhost', port: 3000 }, 'localhost:3000'],
    [{ host: '::1', port: 8080 }, '[::1]:8080'],
  ])('%o reads %s', (target, text) => {
    const { host, port } = targetText(target);
    expect(`${host}:${port}`).toBe(text);
  });
});

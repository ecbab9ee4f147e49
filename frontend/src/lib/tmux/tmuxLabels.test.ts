// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LABELS_KEY, localLabel, migrateLabels, removeLocalLabel, setLocalLabel } from './tmuxLabels';

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('local labels', () => {
  it('keeps one label per host and tab', () => {
    setLocalLabel(1, 'u-1', '  deploy ');
    setLocalLabel(2, 'u-1', 'other host');
    expect(localLabel(1, 'u-1')).toBe('deploy');
    expect(localLabel(2, 'u-1')).toBe('other host');
    expect(JSON.parse(localStorage.getItem(LABELS_KEY) ?? '')).toEqual({ '1:u-1': 'deploy', '2:u-1': 'other host' });
  });

  it.each(['', '   '])('a blank label (%j) removes the entry', (blank) => {
    setLocalLabel(1, 'u-1', 'deploy');
    setLocalLabel(1, 'u-1', blank);
    expect(localLabel(1, 'u-1')).toBeUndefined();
  });

  it('remove leaves the other entries', () => {
    setLocalLabel(1, 'u-1', 'a');
    setLocalLabel(1, 'u-2', 'b');
    removeLocalLabel(1, 'u-1');
    expect([localLabel(1, 'u-1'), localLabel(1, 'u-2')]).toEqual([undefined, 'b']);
  });

  it.each<[string, string]>([
    ['not JSON', '{oops'],
    ['a list', '["1:u-1"]'],
    ['a text', '"deploy"'],
    ['null', 'null'],
  ])('unreadable contents (%s) count as an empty map and are replaced on write', (_, raw) => {
    localStorage.setItem(LABELS_KEY, raw);
    expect(localLabel(1, 'u-1')).toBeUndefined();
    setLocalLabel(1, 'u-2', 'b');
    expect(JSON.parse(localStorage.getItem(LABELS_KEY) ?? '')).toEqual({ '1:u-2': 'b' });
  });

  it('entries that are not texts are skipped, the rest read', () => {
    localStorage.setItem(LABELS_KEY, JSON.stringify({ '1:u-1': 5, '1:u-2': 'ok', '1:u-3': '  ' }));
    expect([localLabel(1, 'u-1'), localLabel(1, 'u-2'), localLabel(1, 'u-3')]).toEqual([undefined, 'ok', undefined]);
  });

  it('a failing write is ignored', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(() => setLocalLabel(1, 'u-1', 'x')).not.toThrow();
    expect(localLabel(1, 'u-1')).toBeUndefined();
  });
});

describe('migrateLabels', () => {
  it('pushes local labels of unlabelled sessions, hands them over and removes them; failures stay for next time', async () => {
    setLocalLabel(7, 'has-remote', 'old name');
    setLocalLabel(7, 'fails', 'retry me');
    setLocalLabel(7, 'moves', 'deploy');
    setLocalLabel(8, 'no-local', 'another host');
    const pushed: string[][] = [];
    const adopted: string[][] = [];
    const done = await migrateLabels({
      hostId: 7,
      sessionId: 's-9',
      sessions: [
        { tabUUID: 'has-remote', label: 'new name' },
        { tabUUID: 'fails', label: '' },
        { tabUUID: 'moves', label: ' ' },
        { tabUUID: 'no-local', label: '' },
      ],
      setLabel: async (sid, uuid, label) => {
        pushed.push([sid, uuid, label]);
        if (uuid === 'fails') throw new Error('set tmux label failed: channel open failed');
      },
      adopt: (uuid, label) => adopted.push([uuid, label]),
    });
    expect(pushed).toEqual([
      ['s-9', 'fails', 'retry me'],
      ['s-9', 'moves', 'deploy'],
    ]);
    expect(adopted).toEqual([['moves', 'deploy']]);
    expect(done).toEqual(['moves']);
    expect([localLabel(7, 'moves'), localLabel(7, 'fails'), localLabel(7, 'has-remote')]).toEqual([undefined, 'retry me', 'old name']);
  });

  it('pushes one label at a time', async () => {
    setLocalLabel(1, 'a', 'A');
    setLocalLabel(1, 'b', 'B');
    let running = 0;
    let most = 0;
    await migrateLabels({
      hostId: 1,
      sessionId: 's',
      sessions: [
        { tabUUID: 'a', label: '' },
        { tabUUID: 'b', label: '' },
      ],
      setLabel: async () => {
        most = Math.max(most, ++running);
        await new Promise((r) => setTimeout(r, 1));
        running--;
      },
      adopt: () => undefined,
    });
    expect(most).toBe(1);
  });
});

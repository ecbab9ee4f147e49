import { describe, expect, it } from 'vitest';
import { FakeClock } from '../connection/fakeClock';
import { DIR_CHANGE_GAP_MS, dirsOnScreen, parseDirsChanged, staggered } from './dirChanged';

describe('dirsOnScreen', () => {
  it.each<[string, string[], string, string[], string[]]>([
    ['only the root and expanded folders', ['/tmp', '/srv/app', '/srv'], '/srv', ['/srv/app'], ['/srv/app', '/srv']],
    ['trailing slashes ignored, written as the tree writes them', ['/srv/app/', '/srv//'], '/srv/', ['/srv/app'], ['/srv/app', '/srv/']],
    ['each once, in the event order', ['/b', '/a', '/b/'], '/', ['/a', '/b'], ['/b', '/a']],
    ['nothing on screen', ['/var/log'], '/home/ann', [], []],
  ])('%s', (_name, changed, root, expanded, expected) => {
    expect(dirsOnScreen(changed, root, expanded)).toEqual(expected);
  });
});

describe('parseDirsChanged', () => {
  it.each<[unknown, ReturnType<typeof parseDirsChanged>]>([
    [{ hostId: 3, dirs: ['/a', 7, ''] }, { hostId: 3, dirs: ['/a'] }],
    [{ hostId: '3', dirs: [] }, null],
    [{ hostId: 3 }, null],
    [null, null],
  ])('%j → %j', (data, expected) => {
    expect(parseDirsChanged(data)).toEqual(expected);
  });
});

describe('staggered', () => {
  it(`runs the first at once and the others ${DIR_CHANGE_GAP_MS} ms apart; a cancel stops the rest`, async () => {
    const clock = new FakeClock();
    const ran: Array<[string, number]> = [];
    const cancel = staggered(['a', 'b', 'c', 'd'], (x) => ran.push([x, clock.now]), clock);
    expect(ran).toEqual([['a', 0]]);
    await clock.advance(DIR_CHANGE_GAP_MS * 2);
    expect(ran).toEqual([
      ['a', 0],
      ['b', 60],
      ['c', 120],
    ]);
    cancel();
    await clock.advance(1000);
    expect(ran.map(([x]) => x)).toEqual(['a', 'b', 'c']);
  });
});

import { describe, expect, it } from 'vitest';
import { terminalNotification, worthRaising, type NotificationSight, type NotificationSource } from './notificationRouting';

describe('worthRaising', () => {
  it.each<[string, NotificationSight, boolean]>([
    ['the user is looking at the tab', { windowFocused: true, tabVisible: true, alwaysShow: false }, false],
    ['… unless "always show" is on', { windowFocused: true, tabVisible: true, alwaysShow: true }, true],
    ['the window is in the background', { windowFocused: false, tabVisible: true, alwaysShow: false }, true],
    ['the tab is hidden behind another', { windowFocused: true, tabVisible: false, alwaysShow: false }, true],
    ['neither', { windowFocused: false, tabVisible: false, alwaysShow: false }, true],
  ])('%s → %s', (_, sight, expected) => {
    expect(worthRaising(sight)).toBe(expected);
  });
});

describe('terminalNotification', () => {
  const source = (tab: NotificationSource['tab'], host?: NotificationSource['host']): NotificationSource => ({ hostId: 4, tabId: 'tab-9', tab, ...(host ? { host } : {}) });

  it.each<[string, string | null, NotificationSource, string]>([
    ['the OSC 777 title first', 'Build', source({ title: 'Terminal', oscTitle: 'vim' }, { name: 'web', hostName: 'web.lan' }), 'Build'],
    ['then the title the shell set', null, source({ title: 'Terminal', oscTitle: 'make' }, { name: 'web' }), 'make'],
    ['then the tab title', null, source({ title: 'ann@web.lan', oscTitle: '' }, { name: 'web' }), 'ann@web.lan'],
    ['then the host name', null, source({ title: ' ' }, { name: 'web', hostName: 'web.lan' }), 'web'],
    ['then the address', null, source({}, { name: '', hostName: 'web.lan' }), 'web.lan'],
  ])('title: %s', (_, title, src, expected) => {
    expect(terminalNotification('body', title, src, () => undefined).title).toBe(expected);
  });

  it('carries the body, a tag per host and tab, both ids and the click action', () => {
    const onClick = () => undefined;
    expect(terminalNotification('done', null, source({ title: 'T' }), onClick)).toEqual({
      title: 'T',
      body: 'done',
      tag: 'korvane:4:tab-9',
      hostId: 4,
      tabId: 'tab-9',
      onClick,
    });
  });
});

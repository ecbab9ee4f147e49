import { describe, expect, it } from 'vitest';
import { shellTabLabel, type LabelHost, type ShellLabelInput } from './shellTabLabel';

const host: LabelHost = { name: 'Web', hostName: '10.0.0.5', cachedHostname: 'web-01' };
const tab = (state: ShellLabelInput['state']): ShellLabelInput => ({ title: 'alice@10.0.0.5', state });

describe('shellTabLabel', () => {
  it.each<[string, ShellLabelInput['state'], { localLabel?: string; home?: string }, string]>([
    ['the protected session name comes first', { tmuxLabel: ' deploy-watch ', oscTitle: 'vim', cwd: '/srv' }, {}, 'deploy-watch'],
    ['the older local label when the tab has none', { oscTitle: 'vim' }, { localLabel: 'builds' }, 'builds'],
    ['a blank name falls through', { tmuxLabel: '  ', oscTitle: 'htop' }, {}, 'htop'],
    ['a title that says more than the host', { oscTitle: 'vim notes.md', cwd: '/srv' }, {}, 'vim notes.md'],
    ['user@name: path is reduced to the path', { oscTitle: 'alice@web-01: ~/src/app', cwd: '/srv' }, {}, '~/src/app'],
    ['the address in any case says nothing', { oscTitle: 'WEB', cwd: '/var/log' }, {}, 'log'],
    ['user@address says nothing', { oscTitle: 'alice@10.0.0.5', cwd: '/var/log/' }, {}, 'log'],
    ['name: name says nothing', { oscTitle: 'web-01: alice@web', cwd: '/etc' }, {}, 'etc'],
    ['a title with a colon about something else stays whole', { oscTitle: 'make: building', cwd: '/etc' }, {}, 'make: building'],
    ['a colon first is no prefix', { oscTitle: ':web', cwd: '/etc' }, {}, ':web'],
    ['the home directory is "~"', { cwd: '/home/alice/' }, { home: '/home/alice' }, '~'],
    ['the root is "/"', { cwd: '/' }, {}, '/'],
    ['nothing known gives the title', {}, {}, 'alice@10.0.0.5'],
  ])('%s', (_name, state, context, expected) => {
    expect(shellTabLabel(tab(state), host, context)).toBe(expected);
  });
});

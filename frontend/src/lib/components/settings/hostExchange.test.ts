import { describe, expect, it, vi } from 'vitest';
import { translate, type TranslateValues } from '../../../i18n';
import type { HostImportPreview, HostImportResult, HostListEntry, ImportPlan } from '../../bridge/models';
import {
  applyImport,
  downloadName,
  entryLine,
  exportHostList,
  failureLine,
  previewImport,
  previewNames,
  previewSummary,
  type HostExchangeDeps,
} from './hostExchange';

const tEn = (key: string, values?: TranslateValues) => translate('en', key, values);
const entry = (over: Partial<HostListEntry> = {}): HostListEntry => ({ name: 'web', hostName: 'web.lan', port: 22, username: 'ann', ...over });
const plan = (n: number, existing = 0, groups: string[] = []): ImportPlan => ({
  new: Array.from({ length: n }, (_, i) => entry({ name: `h${i}` })),
  existing: Array.from({ length: existing }, () => entry()),
  newGroups: groups,
});

describe('the preview', () => {
  it.each<[string, ImportPlan, string]>([
    ['only new hosts', plan(3), '3 new'],
    ['nothing new but some here', plan(0, 2), '0 new · 2 already here'],
    ['new groups too', plan(1, 1, ['Prod', 'Lab']), '1 new · 1 already here · 2 new group(s)'],
    ['groups without existing hosts', plan(2, 0, ['Prod']), '2 new · 1 new group(s)'],
  ])('summary with %s', (_, p, text) => {
    expect(previewSummary(p).map((part) => tEn(part.key, part.values)).join(' · ')).toBe(text);
  });

  it.each<[string, Partial<HostListEntry>, { name: string; address: string }]>([
    ['a named host', {}, { name: 'web', address: 'ann@web.lan:22' }],
    ['no name: the address', { name: '' }, { name: 'web.lan', address: 'ann@web.lan:22' }],
    ['a blank name: the address', { name: '  ' }, { name: 'web.lan', address: 'ann@web.lan:22' }],
    ['port 0 reads 22', { port: 0 }, { name: 'web', address: 'ann@web.lan:22' }],
    ['another port', { port: 2222 }, { name: 'web', address: 'ann@web.lan:2222' }],
  ])('%s', (_, over, line) => {
    expect(entryLine(entry(over))).toEqual(line);
  });

  it.each<[number, number, number]>([
    [0, 0, 0],
    [12, 12, 0],
    [13, 12, 1],
    [40, 12, 28],
  ])('%d new hosts: %d named, and %d more', (n, shown, more) => {
    const names = previewNames(plan(n));
    expect([names.shown.length, names.more]).toEqual([shown, more]);
  });
});

describe('the result lines', () => {
  it.each<[string, Parameters<typeof failureLine>[0], string]>([
    ['a host with a detail', { name: 'web', code: 'DB_001', detail: 'disk full' }, `web: ${tEn('errors.DB_001')} (disk full)`],
    ['a group', { name: 'Prod', group: true, code: 'DB_001' }, `Group Prod: ${tEn('errors.DB_001')}`],
    ['an unknown code', { name: 'x', code: 'ZZ_999' }, 'x: An unknown error occurred'],
    ['a blank detail', { name: 'x', code: 'DB_001', detail: ' ' }, `x: ${tEn('errors.DB_001')}`],
  ])('%s', (_, failure, line) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(failureLine(failure, tEn)).toBe(line);
  });

  it('the counts', () => {
    expect(tEn('hostshare.result', { added: 2, updated: 1, skipped: 3 })).toBe('2 added, 1 updated, 3 skipped.');
  });
});

describe('the ways to export and import', () => {
  const preview: HostImportPreview = { path: '/home/ann/Downloads/list.json', plan: plan(1) };
  const result: HostImportResult = { added: 1, updated: 0, skipped: 0, groups: 0 };
  function deps(desktop: boolean, picked: { name: string; text: string } | null = { name: 'list.json', text: '{"format":"korvane-hosts"}' }) {
    return {
      desktop,
      exportNative: vi.fn(async () => '/home/ann/Downloads/korvane-hosts-2026-12-16.json'),
      previewNative: vi.fn(async () => preview as HostImportPreview | null),
      applyNative: vi.fn(async () => result),
      prepareDownload: vi.fn(async () => '/download/0123abcd/korvane-hosts-2026-12-16.json'),
      previewData: vi.fn(async (name: string) => ({ ...preview, path: name })),
      applyData: vi.fn(async () => result),
      pickFile: vi.fn(async () => picked),
      download: vi.fn(),
    } satisfies HostExchangeDeps;
  }

  it('the desktop saves through the dialog and reports the path', async () => {
    const d = deps(true);
    expect(await exportHostList('Export', d)).toBe('/home/ann/Downloads/korvane-hosts-2026-12-16.json');
    expect(d.exportNative).toHaveBeenCalledWith('Export');
    expect(d.download).not.toHaveBeenCalled();
  });

  it('a browser downloads from the one-time address under its file name', async () => {
    const d = deps(false);
    expect(await exportHostList('Export', d)).toBe('korvane-hosts-2026-12-16.json');
    expect(d.download).toHaveBeenCalledWith('/download/0123abcd/korvane-hosts-2026-12-16.json', 'korvane-hosts-2026-12-16.json');
    expect(d.exportNative).not.toHaveBeenCalled();
  });

  it('the desktop imports the path its dialog chose', async () => {
    const d = deps(true);
    const pending = await previewImport('Import', d);
    expect(pending?.source).toEqual({ path: preview.path });
    await applyImport(pending!, true, d);
    expect(d.applyNative).toHaveBeenCalledWith(preview.path, true);
  });

  it('a browser sends the picked bytes for the preview and again for the import', async () => {
    const d = deps(false);
    const pending = await previewImport('Import', d);
    expect(d.previewData).toHaveBeenCalledWith('list.json', '{"format":"korvane-hosts"}');
    expect(pending?.preview.path).toBe('list.json');
    await applyImport(pending!, false, d);
    expect(d.applyData).toHaveBeenCalledWith('{"format":"korvane-hosts"}', false);
  });

  it.each([true, false])('nothing picked (desktop %s) is no preview and no error', async (desktop) => {
    const d = deps(desktop, null);
    d.previewNative.mockResolvedValue(null);
    expect(await previewImport('Import', d)).toBeNull();
    expect(d.previewData).not.toHaveBeenCalled();
  });

  it.each<[string, string]>([
    ['/download/tok/korvane-hosts-2026-12-16.json', 'korvane-hosts-2026-12-16.json'],
    ['/download/tok/report%20one.csv?x=1', 'report one.csv'],
    ['/download/tok/bad%E0', 'bad%E0'],
    ['', ''],
  ])('the download %j is named %j', (url, name) => {
    expect(downloadName(url)).toBe(name);
  });
});

// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import Translated from './fixtures/Translated.svelte';
import { applyLocaleSetting, setLocale } from './index';

let mounted: Record<string, unknown> | null = null;

afterEach(() => {
  if (mounted) void unmount(mounted);
  mounted = null;
  setLocale('en');
  document.body.innerHTML = '';
});

const text = (id: string): string | null | undefined =>
  document.querySelector(`[data-testid="${id}"]`)?.textContent;

describe('a view translating while it renders', () => {
  it('follows every change of language', () => {
    setLocale('en');
    mounted = mount(Translated, {
      target: document.body,
      props: { messageKey: 'quit.activeConnections', values: { count: 2 }, date: new Date(2024, 2, 7) },
    });
    expect(text('text')).toBe('You have 2 active connection(s). They will be closed.');
    expect(text('date')).toBe('3/7/24');

    const steps: Array<[() => unknown, string, string]> = [
      [() => setLocale('fr'), 'Vous avez 2 connexion(s) active(s), qui seront fermées.', '07/03/2024'],
      [() => applyLocaleSetting('bv', 'en-US'), 'Du host 2 offane Vabindung(a). De wern zuagmacht.', '07.03.24'],
      [() => applyLocaleSetting(null, 'pt-BR'), 'Tem 2 ligação(ões) ativa(s). Serão fechadas.', '07/03/2024'],
      // an unknown language leaves the view as it is
      [() => setLocale('xx'), 'Tem 2 ligação(ões) ativa(s). Serão fechadas.', '07/03/2024'],
      [() => setLocale('en'), 'You have 2 active connection(s). They will be closed.', '3/7/24'],
    ];
    for (const [change, expectedText, expectedDate] of steps) {
      change();
      flushSync();
      expect(text('text')).toBe(expectedText);
      expect(text('date')).toBe(expectedDate);
    }
  });
});

// @vitest-environment jsdom
// The fixture goes first: it prepares jsdom for the emulator.
import { bareTerminal, openTerminal } from './fixtures/xtermInJsdom';
import type { IDisposable } from '@xterm/xterm';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { RendererSwitcher, type WebglRenderer } from './rendererSwitcher';
import { WebglBudget } from './webglBudget';

/** Stands in for the WebGL addon: jsdom has no WebGL. */
class FakeWebgl implements WebglRenderer {
  disposed = false;
  readonly #lossListeners = new Set<() => void>();
  constructor(readonly failToActivate = false) {}
  onContextLoss = (listener: () => void): IDisposable => {
    this.#lossListeners.add(listener);
    return { dispose: () => this.#lossListeners.delete(listener) };
  };
  activate(): void {
    if (this.failToActivate) throw new Error('no WebGL2 context');
  }
  dispose(): void {
    this.disposed = true;
  }
  loseContext(): void {
    for (const listener of [...this.#lossListeners]) listener();
  }
}

function setup(opts: { budget?: WebglBudget; software?: boolean; failToActivate?: boolean; throwOnCreate?: boolean } = {}) {
  const budget = opts.budget ?? new WebglBudget(4);
  const made: FakeWebgl[] = [];
  const make = (id: string) => {
    const switcher = new RendererSwitcher(id, {
      budget,
      software: () => opts.software ?? false,
      createWebgl: () => {
        if (opts.throwOnCreate) throw new Error('WebGL addon failed');
        const addon = new FakeWebgl(opts.failToActivate);
        made.push(addon);
        return addon;
      },
    });
    switcher.attach(bareTerminal());
    return switcher;
  };
  return { budget, made, make };
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('RendererSwitcher', () => {
  it('holds a budget slot only while on screen', () => {
    const { budget, made, make } = setup({ budget: new WebglBudget(1) });
    const a = make('a');
    const b = make('b');
    a.setOnScreen(true);
    a.setOnScreen(true);
    b.setOnScreen(true);
    expect([a.webgl, b.webgl, made.length]).toEqual([true, false, 1]);

    a.setOnScreen(false);
    expect(made[0]!.disposed).toBe(true);
    expect([a.webgl, budget.holds('a')]).toEqual([false, false]);
    b.setOnScreen(true);
    expect([b.webgl, budget.holds('b')]).toEqual([true, true]);

    a.setOnScreen(true); // the slot is taken now
    expect(a.webgl).toBe(false);
  });

  it('gives its slot back on dispose and does nothing afterwards', () => {
    const { budget, made, make } = setup({ budget: new WebglBudget(1) });
    const a = make('a');
    a.setOnScreen(true);
    a.dispose();
    expect(made[0]!.disposed).toBe(true);
    expect(budget.live).toBe(0);
    a.setOnScreen(true);
    expect(made).toHaveLength(1);
  });

  it('after a lost context keeps the DOM renderer, until the terminal is made anew', () => {
    const { budget, made, make } = setup();
    const a = make('a');
    a.setOnScreen(true);
    made[0]!.loseContext();
    expect(made[0]!.disposed).toBe(true);
    expect([a.webgl, budget.holds('a')]).toEqual([false, false]);
    a.setOnScreen(false);
    a.setOnScreen(true);
    expect(made).toHaveLength(1);

    a.dispose();
    const again = make('a');
    again.setOnScreen(true);
    expect(again.webgl).toBe(true);
  });

  it.each<[string, Parameters<typeof setup>[0], number, boolean]>([
    // name, setup, addons made, whether WebGL may be tried again
    ['a software renderer never tries', { software: true }, 0, true],
    ['the addon cannot be made', { throwOnCreate: true }, 0, false],
    ['the addon cannot get a context', { failToActivate: true }, 1, false],
  ])('stays on the DOM renderer when %s', (_, opts, addons, mayRetry) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { budget, made, make } = setup(opts);
    const a = make('a');
    a.setOnScreen(true);
    expect(a.webgl).toBe(false);
    expect(made).toHaveLength(addons);
    expect(budget.live).toBe(0);
    expect(budget.request('a')).toBe(mayRetry);
  });

  it('follows the box the terminal was opened in on and off screen', () => {
    const { term, box } = openTerminal();
    // Stood in for after opening: the emulator watches its own screen too.
    const observers: { observed: Element[]; disconnected: boolean; report: (visible: boolean[]) => void }[] = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        observed: Element[] = [];
        disconnected = false;
        report: (visible: boolean[]) => void;
        constructor(callback: (entries: { isIntersecting: boolean }[]) => void) {
          this.report = (visible) => callback(visible.map((isIntersecting) => ({ isIntersecting })));
          observers.push(this);
        }
        observe(el: Element) {
          this.observed.push(el);
        }
        disconnect() {
          this.disconnected = true;
        }
      },
    );
    const budget = new WebglBudget(4);
    const switcher = new RendererSwitcher('a', { budget, software: () => false, createWebgl: () => new FakeWebgl() });
    switcher.attach(term);
    const [observer] = observers;
    expect(observer!.observed).toEqual([box]);

    observer!.report([false, true]); // the latest entry counts
    expect(switcher.webgl).toBe(true);
    observer!.report([false]);
    expect(budget.holds('a')).toBe(false);

    switcher.dispose();
    expect(observer!.disconnected).toBe(true);
    term.dispose();
  });
});

// Which renderer draws a terminal. Hidden workspaces stay mounted, so only a
// terminal on screen holds a WebGL context, and only while the page's budget
// (webglBudget.ts) has one to spare; off screen it gives the context back and
// the DOM renderer draws it. Without a GPU the DOM renderer draws a scrolling
// terminal faster (webglProbe.ts) and WebGL is never tried. A context that
// is lost or cannot be made leaves the terminal on the DOM renderer for good.

import type { IEvent, ITerminalAddon, Terminal } from '@xterm/xterm';
import { WebglAddon } from '@xterm/addon-webgl';
import { hostBox, type TerminalFeature } from './terminalFeature';
import { webglBudget, type WebglBudget } from './webglBudget';
import { webglIsSoftware } from './webglProbe';

/** What the switcher needs of the WebGL addon. */
export interface WebglRenderer extends ITerminalAddon {
  readonly onContextLoss: IEvent<void>;
}

export interface RendererSwitcherOptions {
  budget?: WebglBudget;
  /** Whether WebGL here runs without a GPU. */
  software?: () => boolean;
  createWebgl?: () => WebglRenderer;
}

export class RendererSwitcher implements TerminalFeature {
  /** The key of this terminal in the budget. */
  readonly id: string;
  readonly #budget: WebglBudget;
  readonly #software: () => boolean;
  readonly #createWebgl: () => WebglRenderer;
  #term: Terminal | null = null;
  #webgl: WebglRenderer | null = null;
  #observer: IntersectionObserver | null = null;

  constructor(id: string, options: RendererSwitcherOptions = {}) {
    this.id = id;
    this.#budget = options.budget ?? webglBudget;
    this.#software = options.software ?? webglIsSoftware;
    this.#createWebgl = options.createWebgl ?? (() => new WebglAddon());
  }

  /** Whether WebGL draws the terminal now. */
  get webgl(): boolean {
    return this.#webgl !== null;
  }

  attach(term: Terminal): void {
    this.#term = term;
    const box = hostBox(term);
    if (!box || typeof IntersectionObserver === 'undefined') return;
    this.#observer = new IntersectionObserver((entries) => {
      const last = entries[entries.length - 1];
      if (last) this.setOnScreen(last.isIntersecting);
    });
    this.#observer.observe(box);
  }

  /** On screen: draw with WebGL when the budget allows; off screen: give the context back. */
  setOnScreen(visible: boolean): void {
    const term = this.#term;
    if (!term) return;
    if (!visible) {
      this.#dropWebgl();
      this.#budget.release(this.id);
      return;
    }
    if (this.#webgl || this.#software() || !this.#budget.request(this.id)) return;
    try {
      const addon = this.#createWebgl();
      addon.onContextLoss(() => {
        // The DOM renderer takes over again.
        addon.dispose();
        if (this.#webgl === addon) this.#webgl = null;
        this.#budget.failed(this.id);
      });
      term.loadAddon(addon);
      this.#webgl = addon;
      this.#budget.succeeded(this.id);
    } catch (e) {
      console.warn('terminal: WebGL unavailable, drawing with the DOM renderer', e);
      this.#budget.failed(this.id);
    }
  }

  dispose(): void {
    this.#observer?.disconnect();
    this.#observer = null;
    this.#dropWebgl();
    this.#budget.forget(this.id);
    this.#term = null;
  }

  #dropWebgl(): void {
    this.#webgl?.dispose();
    this.#webgl = null;
  }
}

// @vitest-environment jsdom
// The fixture goes first: it prepares jsdom for the emulator.
import { openTerminal } from './fixtures/xtermInJsdom';
import { FitAddon } from '@xterm/addon-fit';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ManualTimers } from './fixtures/manualTimers';
import { GridFitter } from './gridFitter';

/** Gives the box the layout jsdom does not compute. */
function layOut(box: HTMLElement, shown: boolean): void {
  Object.defineProperty(box, 'offsetParent', { configurable: true, get: () => (shown ? document.body : null) });
  Object.defineProperty(box, 'clientWidth', { configurable: true, get: () => (shown ? 800 : 0) });
  Object.defineProperty(box, 'clientHeight', { configurable: true, get: () => (shown ? 400 : 0) });
}

function setup() {
  const observers: { observed: Element[]; disconnected: boolean; changed: () => void }[] = [];
  const { term, box } = openTerminal();
  // Stood in for after opening: the emulator watches its own screen too.
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observed: Element[] = [];
      disconnected = false;
      changed: () => void;
      constructor(callback: () => void) {
        this.changed = callback;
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
  const fits = vi.spyOn(FitAddon.prototype, 'fit').mockImplementation(() => {});
  const timers = new ManualTimers();
  const fitter = new GridFitter(120, timers);
  fitter.attach(term);
  return { term, box, fitter, timers, fits, observer: observers[0]! };
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('GridFitter', () => {
  it('fits a box on screen only', () => {
    const { term, box, fitter, fits } = setup();
    layOut(box, false);
    expect(fitter.fit()).toBeUndefined();
    expect(fits).not.toHaveBeenCalled();
    layOut(box, true);
    expect(fitter.fit()).toEqual({ cols: term.cols, rows: term.rows });
    expect(fits).toHaveBeenCalledTimes(1);
  });

  it('turns the size changes of the box it was opened in into one fit', () => {
    const { box, timers, fits, observer } = setup();
    expect(observer.observed).toEqual([box]);
    layOut(box, true);
    observer.changed();
    observer.changed();
    expect(timers.waiting).toEqual([120]);
    timers.runAll();
    expect(fits).toHaveBeenCalledTimes(1);
  });

  it('once disposed, stops watching, drops a pending fit and fits nothing', () => {
    const { box, fitter, timers, fits, observer } = setup();
    layOut(box, true);
    observer.changed();
    fitter.dispose();
    expect([observer.disconnected, timers.waiting]).toEqual([true, []]);
    expect(fitter.fit()).toBeUndefined();
    expect(fits).not.toHaveBeenCalled();
  });
});

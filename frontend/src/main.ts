// Entry point of every window: the "win" query parameter picks the root.

import { mount, unmount, type Component } from 'svelte';
import './app.css';
import { t } from './i18n';
import { closeBridge } from './lib/bridge/runtime';
import { Disposers } from './lib/disposers';
import { installSafetyNet, suppressContextMenu } from './lib/safetyNet';
import { queryFlag } from './lib/shell';
import { toasts } from './lib/stores/toastStore.svelte';
import { windowKind, type WindowKind } from './lib/windowKind';
import App from './roots/App.svelte';

const target = document.getElementById('app');
if (!target) throw new Error('the page has no #app element');

const disposers = new Disposers();
disposers.add(installSafetyNet(window, { tooltip: () => t('errors.clickToDismiss') }));
if (import.meta.env.PROD) disposers.add(suppressContextMenu(document));
disposers.add(closeBridge);
disposers.add(() => toasts.reset());

/** Tests start the main window without the splash screen: "?nosplash=1" or localStorage "korvane.nosplash" = "1". */
function splashWanted(): boolean {
  if (queryFlag('nosplash')) return false;
  try {
    return window.localStorage.getItem('korvane.nosplash') !== '1';
  } catch {
    return true;
  }
}

// The other windows' code is loaded by those windows only, so the main
// window's first paint does not wait for it.
const satellites: Record<Exclude<WindowKind, 'main'>, () => Promise<{ default: Component }>> = {
  settings: () => import('./roots/SettingsWindow.svelte'),
  monitor: () => import('./roots/MonitorWindow.svelte'),
  'host-settings': () => import('./roots/HostSettingsWindow.svelte'),
  'host-area': () => import('./roots/HostAreaWindow.svelte'),
};

const kind = windowKind(window.location.search);
if (kind === 'main') {
  const root = mount(App, { target, props: { splash: splashWanted() } });
  disposers.add(() => void unmount(root));
} else {
  let root: Record<string, unknown> | null = null;
  let gone = false;
  disposers.add(() => {
    gone = true;
    if (root) void unmount(root);
  });
  satellites[kind]().then(
    (module) => {
      if (!gone) root = mount(module.default, { target });
    },
    (e: unknown) => {
      // Nothing of the window could load: say so where the window would be.
      console.error('loading the window failed', e);
      target.textContent = String(e);
    },
  );
}

// A page kept in the back/forward cache may come back; only a page that is
// really going away lets go of its connection.
window.addEventListener('pagehide', (event) => {
  if (!event.persisted) disposers.dispose();
});

if (import.meta.hot) import.meta.hot.dispose(() => disposers.dispose());

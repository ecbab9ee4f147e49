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
import HostAreaWindow from './roots/HostAreaWindow.svelte';
import HostSettingsWindow from './roots/HostSettingsWindow.svelte';
import MonitorWindow from './roots/MonitorWindow.svelte';
import SettingsWindow from './roots/SettingsWindow.svelte';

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

const satellites: Record<Exclude<WindowKind, 'main'>, Component> = {
  settings: SettingsWindow,
  monitor: MonitorWindow,
  'host-settings': HostSettingsWindow,
  'host-area': HostAreaWindow,
};

const kind = windowKind(window.location.search);
const root = kind === 'main' ? mount(App, { target, props: { splash: splashWanted() } }) : mount(satellites[kind], { target });
disposers.add(() => void unmount(root));

// A page kept in the back/forward cache may come back; only a page that is
// really going away lets go of its connection.
window.addEventListener('pagehide', (event) => {
  if (!event.persisted) disposers.dispose();
});

if (import.meta.hot) import.meta.hot.dispose(() => disposers.dispose());

// Entry point of every window: the "win" query parameter picks the root.

import { mount, unmount } from 'svelte';
import './app.css';
import { closeBridge } from './lib/bridge/runtime';
import { Disposers } from './lib/disposers';
import { toasts } from './lib/stores/toastStore.svelte';
import { windowKind } from './lib/windowKind';
import MainRoot from './roots/MainRoot.svelte';
import PlaceholderRoot from './roots/PlaceholderRoot.svelte';

const target = document.getElementById('app');
if (!target) throw new Error('the page has no #app element');

const disposers = new Disposers();
disposers.add(closeBridge);
disposers.add(() => toasts.dispose());

const kind = windowKind(window.location.search);
const root = kind === 'main' ? mount(MainRoot, { target }) : mount(PlaceholderRoot, { target, props: { kind } });
disposers.add(() => void unmount(root));

// A page kept in the back/forward cache may come back; only a page that is
// really going away lets go of its connection.
window.addEventListener('pagehide', (event) => {
  if (!event.persisted) disposers.dispose();
});

if (import.meta.hot) import.meta.hot.dispose(() => disposers.dispose());

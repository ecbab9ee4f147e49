// This window's readings feed: the window's history filled from the
// backend's reading events.

import { MonitorFeed } from './monitorFeed';
import { monitorService } from './monitorService';
import { monitorStore } from './monitorStore.svelte';

export const monitorFeed = new MonitorFeed({
  onUpdate: (hostId, fn) => monitorService.onUpdate(hostId, fn),
  add: (hostId, update) => monitorStore.add(hostId, update),
});

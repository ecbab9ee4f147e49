// Saved-host records for tests: each call gets a new id; fields as given.

import type { Host } from '../lib/bridge/models';

let nextId = 1;

export function testHost(over: Partial<Host> = {}): Host {
  return {
    id: nextId++,
    name: '',
    hostName: 'h.example',
    port: 22,
    username: 'root',
    authMethod: 'password',
    useAgent: false,
    x11Forwarding: false,
    sortOrder: 0,
    createdAt: '2026-01-01T00:00:00Z',
    updatedAt: '2026-01-01T00:00:00Z',
    ...over,
  };
}

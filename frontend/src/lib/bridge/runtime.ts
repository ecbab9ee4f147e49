// The page's bridge: one client per window, created on first use. The
// generated wrappers (generated.ts) reach the backend through `call`.

import { BridgeClient, bridgeUrl, type BridgeListener, type StreamConsumer } from './client';

/** The part of the client the rest of the page uses. */
export interface Bridge {
  call<T = unknown>(op: string, args?: readonly unknown[]): Promise<T>;
  on(name: string, fn: BridgeListener): () => void;
  /** Consumes the byte streams of a kind; every byte received is owed an `ack`. */
  onStream(kind: string, fn: StreamConsumer): () => void;
  offAll(name: string): void;
  ack(streamId: string, bytes: number): void;
  close(): void;
}

let current: Bridge | null = null;

/**
 * The subprotocols a desktop window offers: the bridge's own and one that
 * carries the secret the shell injected (never in the address, so it is in
 * no history or log).
 */
export function desktopProtocols(secret: string): string[] {
  return ['korvane.bridge', `korvane.secret.${secret}`];
}

/** This window's bridge; the first use opens the connection. */
export function bridge(): Bridge {
  if (!current) {
    const shell = window.__KORVANE__;
    current = new BridgeClient({
      url: bridgeUrl(window.location, shell?.bridge),
      protocols: shell?.secret ? desktopProtocols(shell.secret) : undefined,
    });
  }
  return current;
}

/**
 * Replaces this window's bridge (tests, or a shell that brings its own).
 * The previous one is left as it is: whoever created it closes it.
 */
export function setBridge(next: Bridge | null): void {
  current = next;
}

/** Closes this window's bridge, if one was opened. */
export function closeBridge(): void {
  current?.close();
  current = null;
}

export function call<T>(op: string, args: readonly unknown[]): Promise<T> {
  return bridge().call<T>(op, args);
}

import { describe, expect, it } from 'vitest';
import {
  CONNECTION_CLOSED_NOTICE,
  DISCONNECTED_NOTICE,
  NETWORK_BACK_NOTICE,
  RECONNECT_FAILED_NOTICE,
  reconnectingNotice,
  warningNotice,
} from './terminalNotices';

describe('terminal notices', () => {
  it.each([
    ['closed', CONNECTION_CLOSED_NOTICE, '\r\n\x1b[33m[Connection closed]\x1b[0m\r\n'],
    ['disconnected', DISCONNECTED_NOTICE, '\r\n\x1b[33m[Disconnected]\x1b[0m\r\n'],
    ['gave up', RECONNECT_FAILED_NOTICE, '\r\n\x1b[31m[Reconnect failed \u2014 will retry when the network is back]\x1b[0m\r\n'],
    ['online again', NETWORK_BACK_NOTICE, '\r\n\x1b[33m[Network is back \u2014 reconnecting\u2026]\x1b[0m\r\n'],
    ['attempt 3', reconnectingNotice(3), '\r\n\x1b[33m[Reconnecting\u2026 attempt 3/5]\x1b[0m\r\n'],
    ['warning', warningNotice('X11 forwarding unavailable: no DISPLAY'), '\r\n\x1b[33m[Warning: X11 forwarding unavailable: no DISPLAY]\x1b[0m\r\n'],
  ])('%s', (_name, actual, expected) => {
    expect(actual).toBe(expected);
  });
});

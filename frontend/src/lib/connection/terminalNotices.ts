// The lines the connection flow writes into a tab's terminal itself, in
// the terminal's colours: yellow for what happened to the link, red for
// giving up.

import { MAX_RECONNECT_ATTEMPTS } from './reconnectPolicy';

const yellow = (text: string) => `\r\n\x1b[33m${text}\x1b[0m\r\n`;
const red = (text: string) => `\r\n\x1b[31m${text}\x1b[0m\r\n`;

export const CONNECTION_CLOSED_NOTICE = yellow('[Connection closed]');
export const DISCONNECTED_NOTICE = yellow('[Disconnected]');
export const RECONNECT_FAILED_NOTICE = red('[Reconnect failed — will retry when the network is back]');
export const NETWORK_BACK_NOTICE = yellow('[Network is back — reconnecting…]');

export function reconnectingNotice(attempt: number, of: number = MAX_RECONNECT_ATTEMPTS): string {
  return yellow(`[Reconnecting… attempt ${attempt}/${of}]`);
}

/** "ssh:warning" (for example X11 forwarding that could not be set up). */
export function warningNotice(text: string): string {
  return yellow(`[Warning: ${text}]`);
}

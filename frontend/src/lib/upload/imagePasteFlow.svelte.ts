// A picture pasted into a shell: asked about (unless the host takes pasted
// pictures without asking), copied into the host's paste folder, and its
// remote path typed at the prompt or put on the clipboard. One question at
// a time; the frame shows it (ImagePasteDialog).

import { t } from '../../i18n';
import { App } from '../bridge/generated';
import type { ClipboardImage, Host } from '../bridge/models';
import { reportError } from '../errors';
import { writeClipboardText } from '../terminal/clipboardService';
import { pasteFileName, pasteSizeText, pasteTarget } from './imagePaste';

export type ImagePasteApi = Pick<typeof App, 'SFTPPasteImage' | 'SSHWrite' | 'SetImagePasteAuto'>;

/** What the dialog shows. */
export interface ImagePasteRequest {
  host: string;
  size: string;
  target: string;
}

/** The dialog's answer: type the path at the prompt, or copy it; null for Cancel. */
export type ImagePasteChoice = { action: 'insert' | 'copy'; remember: boolean } | null;

export interface ImagePasteOptions {
  api?: ImagePasteApi;
  copy?: (text: string) => Promise<boolean>;
  now?: () => Date;
}

type HostFacts = Pick<Host, 'id' | 'name' | 'hostName' | 'imagePasteAuto'>;

export class ImagePasteFlow {
  /** The question on screen; null when none. */
  request = $state<ImagePasteRequest | null>(null);

  readonly #api: ImagePasteApi;
  readonly #copy: (text: string) => Promise<boolean>;
  readonly #now: () => Date;
  #answer: ((choice: ImagePasteChoice) => void) | null = null;

  constructor(options: ImagePasteOptions = {}) {
    this.#api = options.api ?? App;
    this.#copy = options.copy ?? ((text) => writeClipboardText(text));
    this.#now = options.now ?? (() => new Date());
  }

  /** Handles a picture pasted into the shell of `sessionId` on `host`. */
  async paste(sessionId: string, host: HostFacts | undefined, image: ClipboardImage | null | undefined): Promise<void> {
    if (!sessionId || !image?.base64 || image.bytes <= 0) return;
    const label = host?.name || host?.hostName || '';
    const name = pasteFileName(this.#now(), image.name, image.ext);
    let action: 'insert' | 'copy' = 'insert';
    if (!host?.imagePasteAuto) {
      if (this.request) return;
      const choice = await this.#ask({ host: label, size: pasteSizeText(image.bytes), target: pasteTarget(name) });
      if (!choice) return;
      // Failing only loses the choice not to be asked again.
      if (choice.remember && host) void this.#api.SetImagePasteAuto(host.id, true).catch(() => undefined);
      action = choice.action;
    }
    let path: string;
    try {
      path = await this.#api.SFTPPasteImage(sessionId, name, image.base64);
    } catch (e) {
      reportError(e, label || undefined);
      return;
    }
    if (action === 'insert') {
      // A lost session shows through the connection state.
      await this.#api.SSHWrite(sessionId, path).catch(() => undefined);
    } else if (!(await this.#copy(path))) {
      reportError(new Error(t('clipboard.copyFailed')), label || undefined);
    }
  }

  /** The dialog's answer. */
  answer(choice: ImagePasteChoice): void {
    this.#answer?.(choice);
  }

  #ask(request: ImagePasteRequest): Promise<ImagePasteChoice> {
    return new Promise((resolve) => {
      this.request = request;
      this.#answer = (choice) => {
        this.#answer = null;
        this.request = null;
        resolve(choice);
      };
    });
  }
}

/** The main window's picture paste; the shell views hand their pasted pictures to it. */
export const imagePaste = new ImagePasteFlow();

// The font size of file contents: one value for every open file, kept in
// memory until the application ends. It sizes the viewers' content areas,
// never their bars.

import { FONT_SIZES } from '../stores/themeStore.svelte';

export const PREVIEW_FONT_SIZES: readonly number[] = FONT_SIZES;
export const DEFAULT_PREVIEW_FONT_SIZE = 14;

export class PreviewFontStore {
  size = $state(DEFAULT_PREVIEW_FONT_SIZE);

  /** Takes an offered size; anything else is ignored. */
  set(size: number): void {
    if (PREVIEW_FONT_SIZES.includes(size)) this.size = size;
  }
}

export const previewFont = new PreviewFontStore();

// The picture type of an image by its name, and the data address it is shown
// from. Pure.

import { textToBase64 } from './base64Text';

const TYPES: Record<string, string> = {
  svg: 'image/svg+xml',
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  bmp: 'image/bmp',
  ico: 'image/x-icon',
  avif: 'image/avif',
};

/** The media type by the name's extension; "image/*" for any other. */
export function imageMimeType(name: string): string {
  const dot = name.lastIndexOf('.');
  const ext = dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
  return TYPES[ext] ?? 'image/*';
}

/** A data address for read content; text is taken as UTF-8 bytes. */
export function imageDataUrl(name: string, content: { content: string; encoding: string }): string {
  const b64 = content.encoding === 'base64' ? content.content : textToBase64(content.content);
  return `data:${imageMimeType(name)};base64,${b64}`;
}

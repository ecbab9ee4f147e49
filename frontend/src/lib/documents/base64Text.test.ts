import { describe, expect, it } from 'vitest';
import { base64ToText, contentBytes, isValidUtf8, textToBase64 } from './base64Text';
import { imageDataUrl, imageMimeType } from './imageMimeTypes';

describe('base64 text', () => {
  it.each(['', 'plain', 'grüß dich ✓ <svg/>'])('%j survives a round trip as UTF-8', (text) => {
    expect(base64ToText(textToBase64(text))).toBe(text);
  });

  it('text content is taken as UTF-8 bytes', () => {
    expect([...contentBytes({ content: 'é', encoding: 'utf8' })]).toEqual([0xc3, 0xa9]);
    expect([...contentBytes({ content: 'AQI=', encoding: 'base64' })]).toEqual([1, 2]);
  });

  it.each<[number[], boolean]>([
    [[0x61, 0xc3, 0xa9], true],
    [[0xc3], false],
    [[0xff, 0xfe], false],
  ])('%j valid UTF-8: %s', (bytes, ok) => expect(isValidUtf8(Uint8Array.from(bytes))).toBe(ok));
});

describe('image types', () => {
  it.each([
    ['a.svg', 'image/svg+xml'],
    ['a.PNG', 'image/png'],
    ['a.jpeg', 'image/jpeg'],
    ['a.ico', 'image/x-icon'],
    ['a.avif', 'image/avif'],
    ['a.tiff', 'image/*'],
  ])('%s → %s', (name, type) => expect(imageMimeType(name)).toBe(type));

  it('an SVG read as text is encoded before it becomes a data address', () => {
    expect(imageDataUrl('p.svg', { content: '<svg/>', encoding: 'utf8' })).toBe(`data:image/svg+xml;base64,${btoa('<svg/>')}`);
    expect(imageDataUrl('p.png', { content: 'AAAA', encoding: 'base64' })).toBe('data:image/png;base64,AAAA');
  });
});

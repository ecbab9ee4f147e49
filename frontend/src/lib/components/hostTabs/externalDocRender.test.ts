import { describe, expect, it } from 'vitest';
import { addressExtension, base64Size, docRenderMode, prettyJson, renderFetched, JSON_PRETTY_LIMIT, type DocRenderMode } from './externalDocRender';

describe('docRenderMode', () => {
  it.each<[string, string, boolean, DocRenderMode]>([
    ['text/markdown', 'https://x.example/a', false, 'markdown'],
    ['', 'https://x.example/README.md?raw=1', false, 'markdown'],
    ['text/plain', 'https://x.example/notes.MARKDOWN#top', false, 'markdown'],
    ['application/pdf', 'https://x.example/a', true, 'pdf'],
    ['application/octet-stream', 'https://x.example/paper.pdf', true, 'pdf'],
    ['text/html', 'https://x.example/', false, 'html'],
    ['application/xhtml+xml', 'https://x.example/', false, 'html'],
    ['', 'https://x.example/index.htm', false, 'html'],
    ['application/ld+json', 'https://x.example/a', false, 'json'],
    ['application/json', 'https://x.example/a', false, 'json'],
    ['', 'https://x.example/data.json', false, 'json'],
    ['text/css', 'https://x.example/a', false, 'text'],
    ['application/javascript', 'https://x.example/a', false, 'text'],
    ['application/atom+xml', 'https://x.example/a', false, 'text'],
    ['image/png', 'https://x.example/logo.png', true, 'binary'],
    ['application/yaml', 'https://x.example/a', false, 'text'],
  ])('%j at %s (binary %s) → %s', (type, address, binary, mode) => {
    expect(docRenderMode(type, address, binary)).toBe(mode);
  });

  it.each([
    ['https://x.example/a/b.TXT?x=y.md', 'txt'],
    ['https://x.example/docs/', ''],
    ['https://x.example/v1.2/items', ''],
  ])('the extension of %s is %j', (address, ext) => expect(addressExtension(address)).toBe(ext));
});

describe('prettyJson', () => {
  it.each([
    ['an object is indented by two', '{"a":[1,2]}', '{\n  "a": [\n    1,\n    2\n  ]\n}'],
    ['a body that is no JSON stays raw', '{"a":', '{"a":'],
  ])('%s', (_, body, shown) => expect(prettyJson(body)).toBe(shown));

  it('a body above 512 KiB stays raw', () => {
    const body = `{"a":"${'x'.repeat(JSON_PRETTY_LIMIT)}"}`;
    expect(prettyJson(body)).toBe(body);
  });
});

describe('renderFetched', () => {
  it.each([
    ['', 0],
    ['QQ==', 1],
    ['QUI=', 2],
    ['QUJD', 3],
    ['QUJD\nREVG', 6],
  ])('Base64 %j holds %d bytes', (b64, n) => expect(base64Size(b64)).toBe(n));

  it.each([
    ['a binary image gets the note with its type and size', { url: 'https://x.example/a.png', contentType: 'image/png', content: 'QUJD', isBinary: true }, { kind: 'unsupported', contentType: 'image/png', size: 3 }],
    ['a binary PDF is drawn from its bytes', { url: 'https://x.example/a.pdf', contentType: 'application/pdf', content: 'QQ==', isBinary: true }, { kind: 'pdf', base64: 'QQ==' }],
    ['a PDF that came as text gets the note', { url: 'https://x.example/a.pdf', contentType: 'application/pdf', content: '%PDF' }, { kind: 'unsupported', contentType: 'application/pdf', size: 4 }],
    ['markdown is rendered', { url: 'https://x.example/a.md', contentType: 'text/plain', content: '# Hi' }, { kind: 'markdown', text: '# Hi' }],
    ['HTML goes to the frame', { url: 'https://x.example/', contentType: 'text/html', content: '<p>x</p>' }, { kind: 'html', text: '<p>x</p>' }],
    ['JSON by the final address is indented', { url: 'https://x.example/a', finalUrl: 'https://x.example/a.json', content: '[1]' }, { kind: 'text', mode: 'json', text: '[\n  1\n]' }],
  ])('%s', (_, doc, view) => expect(renderFetched(doc)).toEqual(view));
});

// The file editor's syntax colours, on the one-dark surface. Tokens this
// palette does not name take the surface's text colour; the library's
// default style stands by as the fallback highlighter.

import { HighlightStyle, defaultHighlightStyle, syntaxHighlighting } from '@codemirror/language';
import type { Extension } from '@codemirror/state';
import { tags as t } from '@lezer/highlight';

export const EDITOR_PALETTE = {
  comment: '#6a9955',
  controlKeyword: '#c586c0',
  definitionKeyword: '#569cd6',
  keyword: '#569cd6',
  type: '#4ec9b0',
  function: '#dcdcaa',
  property: '#9cdcfe',
  variable: '#e6e6e6',
  string: '#ce9178',
  escape: '#d7ba7d',
  number: '#b5cea8',
  constant: '#56b6c2',
  operator: '#d4d4d4',
  punctuation: '#abb2bf',
  meta: '#9b9b9b',
  invalid: '#f14c4c',
  heading: '#569cd6',
  link: '#4ec9b0',
} as const;

const p = EDITOR_PALETTE;

export const editorHighlightStyle = HighlightStyle.define([
  { tag: t.comment, color: p.comment, fontStyle: 'italic' },
  { tag: [t.controlKeyword, t.moduleKeyword], color: p.controlKeyword },
  { tag: [t.definitionKeyword, t.modifier, t.operatorKeyword], color: p.definitionKeyword },
  { tag: t.keyword, color: p.keyword },
  { tag: [t.typeName, t.className, t.namespace, t.tagName], color: p.type },
  { tag: [t.function(t.variableName), t.function(t.propertyName), t.macroName], color: p.function },
  { tag: [t.propertyName, t.attributeName], color: p.property },
  { tag: [t.variableName, t.labelName], color: p.variable },
  { tag: t.string, color: p.string },
  { tag: [t.escape, t.special(t.string)], color: p.escape },
  { tag: t.number, color: p.number },
  { tag: [t.constant(t.variableName), t.bool, t.null, t.atom], color: p.constant },
  { tag: t.operator, color: p.operator },
  { tag: t.punctuation, color: p.punctuation },
  { tag: [t.meta, t.processingInstruction], color: p.meta },
  { tag: t.invalid, color: p.invalid },
  { tag: t.heading, color: p.heading, fontWeight: 'bold' },
  { tag: [t.link, t.url], color: p.link, textDecoration: 'underline' },
]);

/** The palette, with the library's default style registered as fallback. */
export const editorHighlighting: Extension = [
  syntaxHighlighting(editorHighlightStyle),
  syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
];

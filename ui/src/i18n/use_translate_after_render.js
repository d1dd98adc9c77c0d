import { useEffect } from 'preact/hooks';
import { translate_text } from './translate.js';

// The shell is translated in place, so a change of locale keeps every
// component and what the user typed. To translate a drawn text again into
// another locale, each text node (and each translated attribute) remembers
// the Chinese text it was drawn with and the text the last pass put there:
// while it still shows that text, the remembered Chinese text is its source;
// once the page has drawn something else into it, that is the new source.
const drawn_texts = new WeakMap(); // text node -> { source, shown }
const drawn_attributes = new WeakMap(); // element -> Map(attribute -> { source, shown })

const TRANSLATED_ATTRIBUTES = ['title', 'placeholder'];
const SHOW_TEXT = 0x4; // NodeFilter.SHOW_TEXT

function retranslate(record, current, locale) {
  const source = record && record.shown === current ? record.source : current;
  return { source, shown: translate_text(source, locale) };
}

/**
 * Translates the drawn shell into `locale` from the texts it was drawn with:
 * the data of its text nodes and its title and placeholder attributes,
 * nothing else ("zh-CN" puts the Chinese texts back). Markup is never
 * parsed, so texts that came from devices, files or servers stay plain text.
 */
export function translate_in_place(root, locale) {
  if (!root) return;
  const walker = root.ownerDocument.createTreeWalker(root, SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const next = retranslate(drawn_texts.get(node), node.data, locale);
    if (next.shown !== node.data) node.data = next.shown;
    drawn_texts.set(node, next);
  }
  for (const attribute of TRANSLATED_ATTRIBUTES) {
    for (const element of root.querySelectorAll(`[${attribute}]`)) {
      let records = drawn_attributes.get(element);
      if (!records) drawn_attributes.set(element, (records = new Map()));
      const value = element.getAttribute(attribute);
      const next = retranslate(records.get(attribute), value, locale);
      if (next.shown !== value) element.setAttribute(attribute, next.shown);
      records.set(attribute, next);
    }
  }
}

/**
 * After every render, translates the drawn shell on the next animation frame.
 * `shell` is a ref to the signed-in shell's root element; the splash and the
 * sign-in screens leave it empty, and an empty ref translates nothing.
 */
export function use_translate_after_render(shell, locale) {
  useEffect(() => {
    const frame = requestAnimationFrame(() => translate_in_place(shell.current, locale));
    return () => cancelAnimationFrame(frame);
  });
}

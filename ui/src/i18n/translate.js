// Translation of the page's Chinese texts after drawing: every phrase of the
// locale's tables found in a text is replaced, longest phrase first, so a
// phrase that contains a shorter one is translated as a whole.
import { phrase_map } from './phrase_tables.js';
import { SOURCE_LOCALE } from './locales.js';

const ordered = new Map();

const char_count = (text) => [...text].length;

function entries_longest_first(locale) {
  let list = ordered.get(locale);
  if (!list) {
    // Array sort is stable: phrases of equal length keep their merged order.
    list = [...phrase_map(locale)].sort((a, b) => char_count(b[0]) - char_count(a[0]));
    ordered.set(locale, list);
  }
  return list;
}

export function translate_text(text, locale) {
  if (locale === SOURCE_LOCALE || typeof text !== 'string' || text.trim() === '') return text;
  let result = text;
  for (const [phrase, translation] of entries_longest_first(locale)) {
    if (result.includes(phrase)) result = result.split(phrase).join(translation);
  }
  return result;
}

const TRANSLATED_ATTRIBUTES = ['title', 'placeholder'];
const SHOW_TEXT = 0x4; // NodeFilter.SHOW_TEXT

/**
 * Translates the drawn shell in place: the data of its text nodes and its
 * title and placeholder attributes, nothing else. Markup is never parsed, so
 * texts that came from devices, files or servers stay plain text.
 */
export function translate_page(root, locale) {
  if (!root || locale === SOURCE_LOCALE) return;
  const doc = root.ownerDocument;
  const walker = doc.createTreeWalker(root, SHOW_TEXT);
  const nodes = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node);
  for (const node of nodes) {
    const translated = translate_text(node.data, locale);
    if (translated !== node.data) node.data = translated;
  }
  for (const attribute of TRANSLATED_ATTRIBUTES) {
    for (const element of root.querySelectorAll(`[${attribute}]`)) {
      const value = element.getAttribute(attribute);
      const translated = translate_text(value, locale);
      if (translated !== value) element.setAttribute(attribute, translated);
    }
  }
}

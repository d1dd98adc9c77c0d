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

// The page draws the same texts again and again (every redraw is translated),
// so each locale keeps the texts it has translated; a bounded number, since
// drawn texts also carry values.
const translations_kept = new Map(); // locale -> Map(text -> translation)
const KEPT_TEXTS = 5000;

export function translate_text(text, locale) {
  if (locale === SOURCE_LOCALE || typeof text !== 'string' || text.trim() === '') return text;
  let kept = translations_kept.get(locale);
  if (!kept) translations_kept.set(locale, (kept = new Map()));
  const known = kept.get(text);
  if (known !== undefined) return known;
  let result = text;
  for (const [phrase, translation] of entries_longest_first(locale)) {
    if (result.includes(phrase)) result = result.split(phrase).join(translation);
  }
  if (kept.size >= KEPT_TEXTS) kept.clear();
  kept.set(text, result);
  return result;
}

// Attributes a user reads or hears: tooltips, placeholders, and the
// accessible names screen readers speak (labels and image alternatives).
const TRANSLATED_ATTRIBUTES = ['title', 'placeholder', 'aria-label', 'alt'];
const SHOW_TEXT = 0x4; // NodeFilter.SHOW_TEXT

// The shell is translated in place, so a change of locale keeps every
// component and what the user typed. To translate a drawn text again into
// another locale, each text node (and each translated attribute) remembers
// the Chinese text it was drawn with and the text the last pass put there:
// while it still shows that text, the remembered Chinese text is its source;
// once the page has drawn something else into it, that is the new source.
const drawn_texts = new WeakMap(); // text node -> { source, shown }
const drawn_attributes = new WeakMap(); // element -> Map(attribute -> { source, shown })

function retranslate(record, current, locale) {
  const source = record && record.shown === current ? record.source : current;
  return { source, shown: translate_text(source, locale) };
}

/**
 * Translates the drawn shell into `locale` from the texts it was drawn with:
 * the data of its text nodes and its title, placeholder, aria-label and alt
 * attributes, nothing else (option values and other attributes are data). A shell drawn in "zh-CN" is left as it is, and one translated
 * before gets its Chinese texts back. Markup is never parsed, so texts that
 * came from devices, files or servers stay plain text.
 */
export function translate_page(root, locale) {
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

const translated = (text, locale) => (typeof text === 'string' ? translate_text(text, locale) : text);

/**
 * The options of a native dialog as the page sends them to the host, with
 * everything the host shows translated: the title, the message, the button
 * labels and the filter names (extensions and paths are left as they are).
 */
export function translate_dialog_options(options, locale) {
  if (!options || locale === SOURCE_LOCALE) return options;
  const out = { ...options };
  for (const key of ['title', 'message', 'okLabel', 'cancelLabel']) {
    if (key in out) out[key] = translated(out[key], locale);
  }
  if (Array.isArray(out.filters)) {
    out.filters = out.filters.map((filter) => (filter ? { ...filter, name: translated(filter.name, locale) } : filter));
  }
  return out;
}

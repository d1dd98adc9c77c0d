// Translation of the page's own Chinese texts. A text is translated, in this
// order of preference:
//   1. whole, by a row whose key is the text itself;
//   2. as a template, by a row whose key has slots ("找到 {label} 固件 {version}")
//      and whose literal parts match the text: the values that stood in the
//      slots are put into the locale's own sentence as they came;
//   3. phrase by phrase, longest phrase first, for a text that has no row.
// Values (what users, devices, files and servers wrote) are never handed to
// it: the page draws them inside `translate="no"`, which the after-drawing
// pass skips, attributes included. (In JSX that is `translate={false}`:
// Preact sets the element's boolean `translate` property, so a string "no"
// would read as true and draw translate="yes".) A value that stands in a
// template's slot is shown as it came, unless it is exactly one of the
// program's own texts (see slot_value). A text without a Chinese character
// is never taken apart.
import { phrase_map } from './phrase_tables.js';
import { OWN_TITLE_TEMPLATES, job_nouns } from './phrase_tables.js';
import { BACK_END_TEMPLATES } from './back_end_templates.js';
import { format_number, localize_quantity } from '../foundation/format.js';
import { SOURCE_LOCALE } from './locales.js';

const char_count = (text) => [...text].length;

// A slot: "{name}", "{name:00}" (digits padded to two) or, in a
// translation, "{name|one form|other form}" (the form for the count in name).
const SLOT = /\{([A-Za-z_][A-Za-z0-9_]*)(?::(0+))?(?:\|([^|{}]*)\|([^|{}]*))?\}/g;
// Slots that always hold digits (a count, a part of a date): they match digits only.
const COUNT_SLOTS = /^(n\d*|count|month|day|HH|MM|millis)$/;
// A slot named "command" holds the name of a command the page called (its
// time-out, "Error: scan_devices 超时"): snake_case letters only.
const COMMAND_SLOT = 'command';
// A slot named "job" holds the label of a device job (a button's infinitive,
// "扫描设备"); in a sentence it reads as the noun ("The device scan").
const JOB_SLOT = 'job';
// A slot named "word" (or "word2", …) holds one of the page's own words (a
// device kind, a state): it reads by its whole-text row.
const WORD_SLOT = 'word';

// Slots that hold quantities the page wrote ("2.8 MB", "1.5s", seconds
// "80.5", a count of KB, "01:23 · 2.8 MB"): shown as the locale writes the
// numbers and their units.
const QUANTITY_SLOT = /^(format_(size|duration|speed)\d*|seconds|kb|quantities)$/;
const DECIMAL = /^\d+(?:\.(\d+))?$/;

function quantity_value(value, locale) {
  const match = DECIMAL.exec(value);
  return match ? format_number(Number(value), match[1]?.length ?? 0, locale) : localize_quantity(value, locale);
}

// Slots that hold a piece of text the page built from one of its own
// templates ("，当前版本 {reported}", "code={code}，name=…"): it reads by that
// template.
const PAGE_TEXT_SLOT = /^(version_part|raw_version_text)$/;

// A slot named "title" holds a session's title: as typed, unless the program
// made it (see own_title).
const TITLE_SLOT = 'title';
// A slot named "items" holds a list the program joined with "、".
const ITEMS_SLOT = 'items';

/** True when the key is a template: it has at least one slot. */
export const is_template = (key) => /\{[A-Za-z_][A-Za-z0-9_]*\}/.test(key);

const escape_pattern = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function compile_template(full_key, full_translation) {
  // A text is matched without the white space around it, which it keeps.
  const key = full_key.trim();
  const translation = full_translation.trim();
  const names = [];
  let pattern = '^';
  let literal = '';
  let longest = '';
  let at = 0;
  for (const match of key.matchAll(SLOT)) {
    const piece = key.slice(at, match.index);
    pattern += escape_pattern(piece);
    literal += piece;
    if (char_count(piece) > char_count(longest)) longest = piece;
    names.push(match[1]);
    pattern += COUNT_SLOTS.test(match[1]) ? '(\\d+)' : match[1] === COMMAND_SLOT ? '((?:Error: )?[a-z_]+)' : '([\\s\\S]*?)';
    at = match.index + match[0].length;
  }
  const rest = key.slice(at);
  pattern += `${escape_pattern(rest)}$`;
  literal += rest;
  if (char_count(rest) > char_count(longest)) longest = rest;
  const prefix_length = char_count(key.slice(0, key.search(SLOT)));
  return { key, translation, names, regex: new RegExp(pattern, 'u'), literal_length: char_count(literal), prefix_length, longest };
}

// What a template's own words must hold to be matched against drawn texts:
// a Chinese character or a word of Latin letters ("code=", "SN：").
const MATCHABLE = /\p{Script=Han}|[A-Za-z]{2}/u;
const HAN = /\p{Script=Han}/u;

const compiled = new Map(); // locale -> { whole, templates, item_templates, error_templates, phrases, jobs }

const error_keys = new Set(BACK_END_TEMPLATES);

// Letters and digits of Latin script: a phrase that begins or ends with one
// matches only where the text has no such character next to it, so "ready"
// is never found inside "already".
const LATIN_WORD_EDGE = /[A-Za-z0-9]/;

function phrase_matcher(key) {
  const chars = [...key];
  const before = LATIN_WORD_EDGE.test(chars[0]) ? '(?<![A-Za-z0-9])' : '';
  const after = LATIN_WORD_EDGE.test(chars[chars.length - 1]) ? '(?![A-Za-z0-9])' : '';
  return before || after ? new RegExp(`${before}${escape_pattern(key)}${after}`, 'gu') : null;
}

function tables_of(locale) {
  let tables = compiled.get(locale);
  if (tables) return tables;
  const whole = new Map();
  const templates = [];
  const item_templates = [];
  const error_templates = [];
  const phrases = [];
  for (const [key, translation] of phrase_map(locale)) {
    if (is_template(key)) {
      // A template of punctuation and slots alone ("{a}（{b}）") would take any
      // text apart; such texts are built in the locale where they are drawn,
      // or read as the items of a list the program joined.
      const template = compile_template(key, translation);
      if (MATCHABLE.test(key.replace(SLOT, ''))) templates.push(template);
      else item_templates.push(template);
      if (error_keys.has(key)) error_templates.push(template);
    } else {
      whole.set(key, translation);
      phrases.push({ key, translation, matcher: phrase_matcher(key) });
    }
  }
  // Array sort is stable: rows of equal length keep their merged order.
  const by_literal = (a, b) => b.literal_length - a.literal_length;
  templates.sort(by_literal);
  error_templates.sort(by_literal);
  phrases.sort((a, b) => char_count(b.key) - char_count(a.key));
  const jobs = job_nouns(locale);
  tables = { whole, templates, item_templates, error_templates, phrases, jobs };
  compiled.set(locale, tables);
  return tables;
}

const plural_rules = new Map();
function plural_form(locale, count) {
  let rules = plural_rules.get(locale);
  if (!rules) {
    try {
      rules = new Intl.PluralRules(locale);
    } catch {
      rules = new Intl.PluralRules('en-US');
    }
    plural_rules.set(locale, rules);
  }
  return rules.select(Number(count));
}

// How many a slot's value counts: the number itself, or the items of a list
// the program joined ("TX1, TX2" counts 2).
function count_of(value) {
  if (typeof value === 'number') return value;
  const text = String(value ?? '').trim();
  // Digits, perhaps grouped as the locale groups them ("1.482", "1 482").
  if (/^\d[\d.,\s\u00a0\u202f']*$/.test(text)) return Number(text.replace(/\D/g, ''));
  return text === '' ? 0 : text.split(LIST_SEPARATORS).length;
}

/**
 * Puts values into a sentence: "{name}" as the value, "{name:00}" padded with
 * zeros, "{name|one|other}" the form that the count in name (or the number of
 * items of the list in it) takes in the locale. A slot without a value stays
 * as written.
 */
export function fill(sentence, values, locale = SOURCE_LOCALE) {
  return sentence.replace(SLOT, (whole, name, pad, one, other) => {
    if (!values || !(name in values)) return whole;
    const value = values[name];
    if (one !== undefined) return plural_form(locale, count_of(value)) === 'one' ? one : other;
    const text = value === null || value === undefined ? '' : String(value);
    return pad ? text.padStart(pad.length, '0') : text;
  });
}

// A slot named "names" holds a list of target names the program joined with
// ", " ("TX1, TX2"): shown with the locale's join between the same names.
const NAMES_SLOT = 'names';
const LIST_SEPARATORS = /\s*[,、]\s*/;

/**
 * Target names (or any short list) joined as the locale joins a list: "TX1,
 * TX2", in Japanese "TX1、TX2" (the row of "、"). The page's Chinese texts
 * join target names with ", ".
 */
export function join_list(locale, items) {
  return items.join(locale === SOURCE_LOCALE ? ', ' : word(locale, '、'));
}

// How deep a value that is one of the program's own texts may hold another.
const VALUE_DEPTH = 3;

// A value that stood in a slot, as the locale shows it. Only a value that is
// exactly one of the program's own texts reads by its row: one of the page's
// words, or an error text of the back end (or the page's own time-out) that
// the page put into its sentence ("固件下载失败：{text}"). Anything else (a
// path, a name, a cause the system wrote) is shown as it came, even where it
// ends in words of the tables ("…/TX1 设置").
function slot_value(name, value, locale, tables, depth = 0) {
  if (name === JOB_SLOT) return tables.jobs.get(value) ?? tables.whole.get(value) ?? value;
  if (name === TITLE_SLOT) return own_title(value, locale);
  if (name.startsWith(WORD_SLOT)) return tables.whole.get(value) ?? value;
  if (name === ITEMS_SLOT) return items_value(value, locale, tables);
  if (name === NAMES_SLOT) return names_value(value, locale, tables);
  if (QUANTITY_SLOT.test(name)) return tables.whole.get(value) ?? quantity_value(value, locale);
  if (PAGE_TEXT_SLOT.test(name) && depth < VALUE_DEPTH) {
    return tables.whole.get(value) ?? by_template(value, locale, tables, tables.templates, depth + 1, true) ?? value;
  }
  return own_text(value, locale, tables, depth) ?? value;
}

/** The value in the locale when it is exactly one of the program's own texts; else undefined. */
function own_text(value, locale, tables, depth) {
  if (typeof value !== 'string' || depth >= VALUE_DEPTH) return undefined;
  const core = value.trim();
  if (core === '') return undefined;
  const shown = tables.whole.get(core) ?? by_template(core, locale, tables, tables.error_templates, depth + 1, true);
  return shown === undefined ? undefined : value.slice(0, value.indexOf(core)) + shown + value.slice(value.indexOf(core) + core.length);
}

// A list of names the program joined: each name that is one of the page's
// words reads by its row ("本机"), the others stay; the locale's join.
function names_value(value, locale, tables) {
  const names = value.split(LIST_SEPARATORS);
  if (names.length < 2) return tables.whole.get(value) ?? value;
  return join_list(locale, names.map((n) => tables.whole.get(n) ?? n));
}

// A list the program joined with "、", each item one of its own texts
// ("COM3（RX）"): each item reads by its template, joined as the locale joins.
function items_value(value, locale, tables) {
  return value.split('、').map((item) => tables.whole.get(item) ?? by_template(item, locale, tables, tables.item_templates) ?? item)
    .join(tables.whole.get('、') ?? '、');
}

// A text that two templates fit was built from the one whose own words open
// it ("版本 {version}" over "{name} 升级完成" for "版本 … 升级完成"), else from
// the one with the most words of its own. `strict` when the text stands in a
// slot (see fits): a text whose slots do
// not hold what they must is not this template ("…/录音中断" is no
// interrupted job).
function by_template(text, locale, tables, templates = tables.templates, depth = 0, strict = false) {
  let best = null;
  for (const template of templates) {
    // Templates come longest literal first: once their literal is no longer
    // than the best one's opening words, none can open with more.
    if (best && template.literal_length <= best.template.prefix_length) break;
    if (!text.includes(template.longest)) continue;
    const match = template.regex.exec(text);
    if (!match) continue;
    if (!template.names.every((name, i) => fits(name, match[i + 1], tables, strict))) continue;
    if (!best || template.prefix_length > best.template.prefix_length) best = { template, match };
  }
  if (!best) return undefined;
  const values = {};
  best.template.names.forEach((name, i) => {
    values[name] = slot_value(name, best.match[i + 1], locale, tables, depth);
  });
  return fill(best.template.translation, values, locale);
}

// A text that stands in a slot must hold in a job slot a job the program
// names and in a word slot one of the page's words.
function fits(name, value, tables, strict) {
  if (!strict) return true;
  if (name === JOB_SLOT) return tables.jobs.has(value) || tables.whole.has(value);
  if (name.startsWith(WORD_SLOT)) return tables.whole.has(value);
  return true;
}

// A text that has no row of its own: the phrases it holds, longest first. A
// text without a Chinese character is the page's English (a log line of the
// pairing flow) or a value, and is never taken apart.
function by_phrases(text, tables) {
  if (!HAN.test(text)) return text;
  let result = text;
  for (const { key, translation, matcher } of tables.phrases) {
    if (!result.includes(key)) continue;
    result = matcher ? result.replace(matcher, () => translation) : result.split(key).join(translation);
  }
  return result;
}

// The page draws the same texts again and again, so each locale keeps the
// texts it has translated. Drawn texts with values in them (log lines) come
// and go, so the least recently used text gives way once the store is full;
// it is never emptied at once.
const translations_kept = new Map(); // locale -> Map(text -> translation)
const KEPT_TEXTS = 5000;

function kept_for(locale) {
  let kept = translations_kept.get(locale);
  if (!kept) translations_kept.set(locale, (kept = new Map()));
  return kept;
}

/** The text in the locale: by its own row, its template, or phrase by phrase. */
export function translate_text(text, locale) {
  if (locale === SOURCE_LOCALE || typeof text !== 'string' || text.trim() === '') return text;
  const kept = kept_for(locale);
  const known = kept.get(text);
  if (known !== undefined) {
    kept.delete(text);
    kept.set(text, known);
    return known;
  }
  const tables = tables_of(locale);
  // A text node keeps the white space around its words ("{name} 已连接" draws " 已连接").
  const core = text.trim();
  const around = (shown) => (shown === undefined ? undefined : text.slice(0, text.indexOf(core)) + shown + text.slice(text.indexOf(core) + core.length));
  const result = around(tables.whole.get(core)) ?? around(by_template(core, locale, tables)) ?? by_phrases(text, tables);
  if (kept.size >= KEPT_TEXTS) kept.delete(kept.keys().next().value);
  kept.set(text, result);
  return result;
}

const title_templates = new Map(); // locale -> compiled templates of the titles the program makes

/**
 * A session title in the locale: one that the program made (a minutes title
 * of a session left untitled, "3月15日 会议纪要 10:21") reads through its
 * template in the locale; any other title is shown as typed.
 */
export function own_title(title, locale) {
  if (locale === SOURCE_LOCALE || typeof title !== 'string') return title;
  let templates = title_templates.get(locale);
  if (!templates) {
    const map = phrase_map(locale);
    templates = OWN_TITLE_TEMPLATES.filter((key) => map.has(key)).map((key) => compile_template(key, map.get(key)));
    title_templates.set(locale, templates);
  }
  return by_template(title, locale, { templates, item_templates: [], jobs: new Map(), whole: new Map() }) ?? title;
}

/** How a text is translated in the locale: 'whole', 'template', 'phrases' (or 'source'). */
export function translation_route(text, locale) {
  if (locale === SOURCE_LOCALE) return 'source';
  const tables = tables_of(locale);
  const core = text.trim();
  if (tables.whole.has(core)) return 'whole';
  if (by_template(core, locale, tables) !== undefined) return 'template';
  return 'phrases';
}

/**
 * A sentence the page builds from one of its templates and values, in the
 * locale: the template row's translation with the values put in as they are
 * (zh-CN, and a template without a row, read the Chinese template). A view
 * draws the result inside `translate="no"`: it is already in the locale.
 */
export function say(locale, template, values) {
  if (locale === SOURCE_LOCALE) return fill(template, values, locale);
  const translation = phrase_map(locale).get(template);
  if (translation === undefined) return fill(template, values, SOURCE_LOCALE);
  const tables = tables_of(locale);
  const shown = {};
  for (const [name, value] of Object.entries(values ?? {})) {
    shown[name] = typeof value === 'string' ? slot_value(name, value, locale, tables) : value;
  }
  return fill(translation, shown, locale);
}

/** One of the page's own words (or joins, "、") in the locale, by its whole-text row; else as written. */
export function word(locale, text) {
  if (locale === SOURCE_LOCALE) return text;
  return tables_of(locale).whole.get(text) ?? text;
}

// Attributes a user reads or hears: tooltips, placeholders, and the
// accessible names screen readers speak (labels and image alternatives).
export const TRANSLATED_ATTRIBUTES = Object.freeze(['title', 'placeholder', 'aria-label', 'alt']);
const SHOW_TEXT = 0x4; // NodeFilter.SHOW_TEXT
const ELEMENT = 1;
const TEXT = 3;

/** True when the node stands inside an element marked translate="no" (up to the shell's root). */
export function is_value(node, root) {
  for (let el = node.nodeType === ELEMENT ? node : node.parentNode; el && el.nodeType === ELEMENT; el = el.parentNode) {
    const mark = el.getAttribute('translate');
    if (mark !== null) return mark === 'no';
    if (el === root) return false;
  }
  return false;
}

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

function translate_node(node, locale) {
  const next = retranslate(drawn_texts.get(node), node.data, locale);
  if (next.shown !== node.data) node.data = next.shown;
  drawn_texts.set(node, next);
}

function translate_attribute(element, attribute, locale) {
  const value = element.getAttribute(attribute);
  if (value === null) return;
  let records = drawn_attributes.get(element);
  if (!records) drawn_attributes.set(element, (records = new Map()));
  const next = retranslate(records.get(attribute), value, locale);
  if (next.shown !== value) element.setAttribute(attribute, next.shown);
  records.set(attribute, next);
}

// Walks one drawn subtree: its text nodes and attributes, leaving out every
// element marked translate="no" with all it holds.
function translate_subtree(top, locale, root) {
  if (top.nodeType === TEXT) {
    if (!is_value(top, root)) translate_node(top, locale);
    return;
  }
  if (top.nodeType !== ELEMENT || is_value(top, root)) return;
  const doc = top.ownerDocument;
  const skip_values = { acceptNode: (node) => (node.nodeType === ELEMENT && node.getAttribute('translate') === 'no' ? 2 : 1) };
  // SHOW_ELEMENT | SHOW_TEXT; a rejected element (FILTER_REJECT, 2) is left out with its subtree.
  const walker = doc.createTreeWalker(top, 0x1 | SHOW_TEXT, skip_values);
  for (let node = top; node; node = walker.nextNode()) {
    if (node.nodeType === TEXT) translate_node(node, locale);
    else for (const attribute of TRANSLATED_ATTRIBUTES) if (node.hasAttribute(attribute)) translate_attribute(node, attribute, locale);
  }
}

/**
 * Translates the drawn shell into `locale` from the texts it was drawn with:
 * the data of its text nodes and its title, placeholder, aria-label and alt
 * attributes, nothing else (option values and other attributes are data), and
 * nothing inside translate="no". A shell drawn in "zh-CN" is left as it is,
 * and one translated before gets its Chinese texts back. Markup is never
 * parsed, so texts that came from devices, files or servers stay plain text.
 */
export function translate_page(root, locale) {
  if (root) translate_subtree(root, locale, root);
}

/**
 * Translates only what the mutation records name: added subtrees, changed
 * text nodes and changed attributes, each once.
 */
export function translate_changes(root, records, locale) {
  const nodes = new Set();
  const attributes = [];
  for (const record of records) {
    if (record.type === 'childList') for (const node of record.addedNodes) nodes.add(node);
    else if (record.type === 'characterData') nodes.add(record.target);
    // An element that stops being a value is translated with all it holds.
    else if (record.type === 'attributes' && record.attributeName === 'translate') nodes.add(record.target);
    else if (record.type === 'attributes') attributes.push(record);
  }
  for (const node of nodes) {
    if (root.contains(node)) translate_subtree(node, locale, root);
  }
  for (const { target, attributeName } of attributes) {
    if (root.contains(target) && TRANSLATED_ATTRIBUTES.includes(attributeName) && !is_value(target, root)) {
      translate_attribute(target, attributeName, locale);
    }
  }
}

const translated = (text, locale) => (typeof text === 'string' ? translate_text(text, locale) : text);

/**
 * The options of a native dialog as the page sends them to the host, with
 * everything the host shows in the locale: the title, the message, the button
 * labels and the filter names (extensions and paths are left as they are).
 * A message that carries a value comes as { template, values }: the template
 * is translated and the values put in as they are.
 */
export function translate_dialog_options(options, locale) {
  if (!options) return options;
  const templated = options.message !== null && typeof options.message === 'object';
  if (locale === SOURCE_LOCALE && !templated) return options;
  const out = { ...options };
  if (templated) out.message = say(locale, options.message.template, options.message.values);
  if (locale === SOURCE_LOCALE) return out;
  for (const key of templated ? ['title', 'okLabel', 'cancelLabel'] : ['title', 'message', 'okLabel', 'cancelLabel']) {
    if (key in out) out[key] = translated(out[key], locale);
  }
  if (Array.isArray(out.filters)) {
    out.filters = out.filters.map((filter) => (filter ? { ...filter, name: translated(filter.name, locale) } : filter));
  }
  return out;
}

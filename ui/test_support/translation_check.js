// Checks that every text the page shows reads in a locale by a row of its
// own: a whole text by its whole-text row, a text built around values by its
// template row (with the values put in as they came), each text node of a
// run of JSX children by its own row. A text that would fall back to being
// translated phrase by phrase is reported, with the rows whose translations
// would be spliced into it.
import { LOCALES, SOURCE_LOCALE } from '../src/i18n/locales.js';
import { phrase_map } from '../src/i18n/phrase_tables.js';
import { is_template, translate_text, translation_route } from '../src/i18n/translate.js';

/** The translated locales, in the order of the language select. */
export const TRANSLATED_LOCALES = Object.freeze(LOCALES.map((l) => l.code).filter((code) => code !== SOURCE_LOCALE));

// A value as a device, a file or a user might write it: Chinese with the
// page's own words inside, so a value that went through the tables shows.
export const value_sample = (i) => `设备固件确认${i}号`;
const COUNT_SAMPLE = (i) => String(2 + i);

const HAN = /\p{Script=Han}/u;
const FULL_WIDTH = /[\u3000-\u303f\uff00-\uffef]/u;
const KEEPS_FULL_WIDTH = ['ja-JP'];
const SLOT = /\{([A-Za-z_][A-Za-z0-9_]*)[^{}]*\}/g;

const chars = (text) => [...text];

/**
 * The texts the page shows for one collected text: { text, samples } for a
 * string or template (its values as samples), one per literal text node of
 * a JSX run.
 */
export function shown_texts(page_text) {
  if (!page_text.together) {
    return page_text.parts.filter((part) => part.text !== undefined && HAN.test(part.text)).map((part) => ({ text: part.text.trim(), samples: [] }));
  }
  let text = '';
  const samples = [];
  page_text.parts.forEach((part) => {
    if (part.text !== undefined) text += part.text;
    else if (part.inserted) {
      const sample = part.count ? COUNT_SAMPLE(samples.length) : part.command ? 'get_device_tree' : value_sample(samples.length);
      samples.push(sample);
      text += sample;
    }
  });
  // A template the code hands to say(): its slots are filled by say.
  if (samples.length === 0 && is_template(text)) {
    return [{ text, samples: [], template: true }];
  }
  return [{ text: samples.length ? text : text.trim(), samples }];
}

/** Rows whose keys a text holds, longest first: what a phrase-by-phrase pass would splice in. */
export function rows_inside(text, locale) {
  return [...phrase_map(locale).keys()].filter((key) => !is_template(key) && key !== text && text.includes(key))
    .sort((a, b) => chars(b).length - chars(a).length);
}

/**
 * What is wrong with one shown text in one locale: no row of its own, a
 * value changed, Chinese or Chinese punctuation left outside the values.
 */
export function text_problems(shown, locale) {
  const map = phrase_map(locale);
  const problems = [];
  if (shown.template) {
    if (!map.has(shown.text)) problems.push('no template row');
    return { shown: map.get(shown.text) ?? shown.text, problems };
  }
  const punctuation_only = !HAN.test(shown.text);
  if (punctuation_only && KEEPS_FULL_WIDTH.includes(locale)) return { shown: shown.text, problems };
  const route = translation_route(shown.text, locale);
  const result = translate_text(shown.text, locale);
  if (route === 'phrases') problems.push(`no row of its own; pieces: ${JSON.stringify(rows_inside(shown.text, locale))}`);
  let rest = result;
  for (const sample of shown.samples) {
    if (!result.includes(sample)) problems.push(`value ${JSON.stringify(sample)} not shown as it came`);
    rest = rest.split(sample).join(' ');
  }
  // Japanese writes kanji of its own: its rows decide what reads Japanese.
  if (locale !== 'ja-JP' && HAN.test(rest)) problems.push('Chinese left');
  if (!KEEPS_FULL_WIDTH.includes(locale) && FULL_WIDTH.test(rest)) problems.push('Chinese punctuation left');
  return { shown: result, problems };
}

/** The slots of a text, each once, sorted: "{a}", "{n|x|y}" and "{n:00}" all name their slot. */
export function slot_names(text) {
  return [...new Set([...text.matchAll(SLOT)].map((m) => m[1]))].sort();
}

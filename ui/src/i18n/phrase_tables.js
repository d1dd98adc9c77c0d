// The phrase tables as the page reads them: the three tables' keys (in merge
// order) with each locale's texts from its catalogue.
import { NAVIGATION_PHRASES, OWN_TITLE_TEMPLATES } from './navigation_phrases.js';
import { DEVICE_PHRASES, JOB_NOUNS } from './device_phrases.js';
import { UPGRADE_PHRASES } from './upgrade_phrases.js';
import { CATALOGUES } from './catalogues/index.js';

export { CATALOGUES, JOB_NOUNS, OWN_TITLE_TEMPLATES };

/** The three tables of keys in merge order: a later table wins for a shared phrase. */
export const PHRASE_TABLES = Object.freeze([NAVIGATION_PHRASES, DEVICE_PHRASES, UPGRADE_PHRASES]);

const pairs = (rows) => new Map(rows ?? []);
const texts_of = new Map(); // locale -> Map(key -> text) of its catalogue

/** The locale's catalogue texts by key (empty for the source language and unknown codes). */
export function catalogue_texts(locale) {
  let texts = texts_of.get(locale);
  if (!texts) texts_of.set(locale, (texts = pairs(CATALOGUES[locale]?.texts)));
  return texts;
}

/** The locale's nouns of the device jobs by the jobs' labels. */
export function job_nouns(locale) {
  return pairs(CATALOGUES[locale]?.jobs);
}

const merged = new Map();

/**
 * The locale's merged phrase map: every key of the three tables that its
 * catalogue translates, in the order the tables first name them (empty for
 * the source language and unknown codes).
 */
export function phrase_map(locale) {
  let map = merged.get(locale);
  if (map) return map;
  map = new Map();
  const texts = catalogue_texts(locale);
  for (const table of PHRASE_TABLES) {
    for (const key of table) if (texts.has(key)) map.set(key, texts.get(key));
  }
  merged.set(locale, map);
  return map;
}

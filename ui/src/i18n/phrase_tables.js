import { NAVIGATION_PHRASES, OWN_TITLE_TEMPLATES } from './navigation_phrases.js';
import { DEVICE_PHRASES, JOB_NOUNS } from './device_phrases.js';

export { JOB_NOUNS, OWN_TITLE_TEMPLATES };
import { UPGRADE_PHRASES } from './upgrade_phrases.js';

/** The three phrase tables in merge order: a later table wins for a shared phrase. */
export const PHRASE_TABLES = Object.freeze([NAVIGATION_PHRASES, DEVICE_PHRASES, UPGRADE_PHRASES]);

/** Locales in the order of the translation columns of a table row. */
export const TRANSLATED_LOCALES = Object.freeze(['en-US', 'ja-JP', 'de-DE', 'fr-FR', 'es-ES']);

const merged = new Map();

/** The locale's merged phrase map (empty for the source language and unknown codes). */
export function phrase_map(locale) {
  let map = merged.get(locale);
  if (map) return map;
  map = new Map();
  const column = TRANSLATED_LOCALES.indexOf(locale) + 1;
  if (column > 0) {
    for (const table of PHRASE_TABLES) {
      for (const row of table) {
        const translation = row[column];
        if (typeof translation === 'string') map.set(row[0], translation);
      }
    }
  }
  merged.set(locale, map);
  return map;
}
